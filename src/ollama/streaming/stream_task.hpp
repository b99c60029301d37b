#pragma once
// The background task behind one local chat message: post the prompt, read
// the streamed reply, push its text to the page as events, end with one done
// or error event, and take the request id out of the registry on every path.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ollama/ollama_client.hpp"
#include "ollama/streaming/stream_registry.hpp"
#include "runtime/task.hpp"
#include "shell/app_handle.hpp"

namespace corvala::ollama {

struct StreamTimings {
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(120);
  int attempts = 3;
  std::chrono::steady_clock::duration retry_pause = std::chrono::seconds(5);
  // How often the cancel flag is looked at while the task waits (for the
  // server, for a pause, for the next part of the reply).
  std::chrono::steady_clock::duration cancel_check = std::chrono::milliseconds(50);
  // Test hook, none in the product: awaited once the work has read the
  // reply's last line, before the race decides how the stream ends, so that
  // a test can line a cancel or the deadline up with that line.
  std::function<Task<void>()> at_last_line;
};

inline constexpr std::size_t kMaxPieceBytes = 4096;

// Cuts UTF-8 text into pieces of at most `limit` bytes, each of whole
// characters; joined, they give the text back. take_piece takes the first
// piece off `text`.
std::vector<std::string_view> cut_into_pieces(std::string_view text, std::size_t limit = kMaxPieceBytes);
std::string_view take_piece(std::string_view& text, std::size_t limit = kMaxPieceBytes);

// Emits the stream's error event; a failure goes to standard error only.
void emit_stream_error(shell::AppHandle& app, std::string_view request_id, std::string_view message);

// `GenerateRequest`: {"model":…,"prompt":…,"stream":true} without white space.
std::string generate_request_body(std::string_view model, std::string_view prompt);

Task<void> run_stream(std::shared_ptr<shell::AppHandle> app, OllamaClient client, std::string model,
                      std::string prompt, std::string request_id, CancelFlag flag,
                      std::shared_ptr<StreamRegistry> registry, StreamTimings timings = {});

}  // namespace corvala::ollama
