#pragma once
// The outcome of a key check that did not accept the key. The first three
// kinds are judgements of the key; the others mean no judgement was possible.
#include <cstdint>
#include <string>

namespace corvala::llm {

struct LlmError {
  enum class Kind { AuthenticationFailed, ProviderResponse, InvalidKeyFormat, Network, Timeout, ClientInit };

  Kind kind;
  std::uint16_t status = 0;  // ProviderResponse only
  std::string text;          // the message (ProviderResponse, InvalidKeyFormat) or detail

  static LlmError authentication_failed() { return {Kind::AuthenticationFailed, 0, {}}; }
  static LlmError provider_response(std::uint16_t status, std::string message) {
    return {Kind::ProviderResponse, status, std::move(message)};
  }
  static LlmError invalid_key_format(std::string message) {
    return {Kind::InvalidKeyFormat, 0, std::move(message)};
  }
  static LlmError network(std::string detail) { return {Kind::Network, 0, std::move(detail)}; }
  static LlmError timeout() { return {Kind::Timeout, 0, {}}; }
  static LlmError client_init(std::string detail) { return {Kind::ClientInit, 0, std::move(detail)}; }

  // True when the key was judged (refused or malformed) rather than left unjudged.
  bool judges_key() const;

  std::string display() const;
};

}  // namespace corvala::llm
