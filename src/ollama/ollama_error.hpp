#pragma once
// The error of every local-server operation, with its fixed shown texts.
#include <string>

#include "http/client.hpp"

namespace corvala::ollama {

struct OllamaError {
  enum class Kind { NotRunning, Connection, StartFailed, Timeout, Http, Parse };

  Kind kind = Kind::Http;
  std::string text;  // what the variant carries (empty for NotRunning and Timeout)

  static OllamaError not_running() { return {Kind::NotRunning, {}}; }
  static OllamaError connection(std::string t) { return {Kind::Connection, std::move(t)}; }
  static OllamaError start_failed(std::string t) { return {Kind::StartFailed, std::move(t)}; }
  static OllamaError timeout() { return {Kind::Timeout, {}}; }
  static OllamaError http(std::string t) { return {Kind::Http, std::move(t)}; }
  static OllamaError parse(std::string t) { return {Kind::Parse, std::move(t)}; }

  std::string display() const;

  // The failures a stream task tries again after a pause.
  bool is_retried() const { return kind == Kind::NotRunning || kind == Kind::Connection || kind == Kind::Timeout; }
};

// A failure of sending a request: time-out, connect failure, other.
OllamaError from_send_failure(const http::Failure& failure);

}  // namespace corvala::ollama
