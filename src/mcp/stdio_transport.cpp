/*
 * Runs one MCP server as a child process and exchanges newline-ended JSON texts with it.
 * start_process vets the command line, spawns the child, takes its stdout reader and waits
 * start_pause before checking that the child still runs. write_message serializes one request or
 * notification and writes it under write_limit; read_message pulls lines through read_line, which
 * keeps unread bytes in an 8192-byte buffer between calls, and parses the first non-blank one.
 * stop_process kills, pauses, closes stdin and reaps. Reading and writing both fail until a start
 * has set the reader and child.
 */
#include "mcp/stdio_transport.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "json/parse.hpp"
#include "runtime/race.hpp"
#include "runtime/runtime.hpp"
#include "runtime/try.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace corvala::mcp {
namespace {

using Kind = TransportError::Kind;

// Each argument is limited to this many bytes; check_command_line refuses the spawn when one is
// longer.
constexpr std::size_t kMaxArgumentBytes = 1024;
// The names a server may not be given: the first seven in the order they are
// checked; then the other names with which the dynamic loader loads code into
// the server (an audit library runs as a preloaded one does).
constexpr const char* kProtectedEnv[] = {"PATH",           "HOME", "LD_PRELOAD", "DYLD_INSERT_LIBRARIES",
                                         "DYLD_LIBRARY_PATH", "LD_LIBRARY_PATH", "TMPDIR",
                                         // Linux
                                         "LD_AUDIT",
                                         // macOS
                                         "DYLD_FRAMEWORK_PATH", "DYLD_FALLBACK_LIBRARY_PATH",
                                         "DYLD_FALLBACK_FRAMEWORK_PATH", "DYLD_VERSIONED_LIBRARY_PATH",
                                         "DYLD_VERSIONED_FRAMEWORK_PATH", "DYLD_IMAGE_SUFFIX"};

std::unexpected<TransportError> fail(Kind kind, std::string detail) {
  return std::unexpected(TransportError{kind, std::move(detail)});
}

// What an entry built as name + "=" + value really sets: the name up to its
// first "=" (the loader and getenv read no further).
std::string_view variable_set_by(std::string_view name) { return name.substr(0, name.find('=')); }

// Whole mebibytes print as such: the default 16u << 20 gives "16 MiB", while 1000 gives "1000
// bytes".
std::string size_text(std::size_t bytes) {
  if (bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

StdioTransport::StdioTransport(std::string command, std::vector<std::string> args,
                               std::map<std::string, std::string> env, McpTimings timings)
    : command_(std::move(command)), args_(std::move(args)), env_(std::move(env)), timings_(timings) {}

StdioTransport new_stdio_transport(std::string command, std::vector<std::string> args,
                                   std::map<std::string, std::string> env, McpTimings timings) {
  return StdioTransport(std::move(command), std::move(args), std::move(env), timings);
}

std::optional<TransportError> StdioTransport::check_command_line() const {
  // An empty or relative command is refused first, before any environment check.
  if (command_.empty() || command_[0] != '/') return TransportError{Kind::Spawn, "command must be an absolute path"};
  for (const char* name : kProtectedEnv) {
    // Names are compared by what they would set, so a key "PATH=x" counts as setting PATH and is
    // refused here as protected, before the loop below could report it as an invalid name.
    const bool overridden = std::any_of(env_.begin(), env_.end(),
                                        [&](const auto& entry) { return variable_set_by(entry.first) == name; });
    if (overridden) return TransportError{Kind::Spawn, fmt::format("cannot override protected env var: {}", name)};
  }
  // Any other key that is empty or holds "=" is refused, the message showing only its part before
  // the first "=".
  for (const auto& [name, value] : env_) {
    if (name.empty() || name.find('=') != std::string::npos) {
      return TransportError{Kind::Spawn, fmt::format("invalid environment variable name: {}", variable_set_by(name))};
    }
  }
  for (const auto& arg : args_) {
    if (arg.size() > kMaxArgumentBytes) return TransportError{Kind::Spawn, "argument too long (max 1024 chars)"};
  }
  return std::nullopt;
}

Task<std::expected<void, TransportError>> StdioTransport::start_process() {
  if (auto refused = check_command_line()) co_return std::unexpected(std::move(*refused));

  auto spawned = runtime::ChildProcess::spawn({command_, args_, env_});
  if (!spawned) co_return fail(Kind::Spawn, fmt::format("failed to spawn {}: {}", command_, spawned.error().text));
  auto child = std::move(*spawned);
  auto reader = child->take_stdout();
  if (!reader) co_return fail(Kind::Io, "stdout pipe not created");  // the child is killed on release
  reader_ = std::move(reader);
  // Resetting the buffer indexes drops any bytes left over from an earlier child, so the first
  // read_line sees only this process's output.
  buffered_begin_ = buffered_end_ = 0;
  child_ = std::move(child);

  // The pause gives a server that fails at once time to exit, so the liveness check below can
  // catch it.
  co_await runtime::sleep(timings_.start_pause);

  if (is_running()) co_return std::expected<void, TransportError>{};
  std::string detail = fmt::format("process {} is not running", command_);
  if (child_) {
    if (auto status = child_->try_wait(); status && *status) {
      detail = fmt::format("process {} exited with status {}", command_, (*status)->display());
    }
  }
  // Dropping child_ leaves the transport as if never started, so later writes report
  // ProcessExited.
  child_.reset();
  co_return fail(Kind::ProcessExited, std::move(detail));
}

bool StdioTransport::is_running() {
  if (!child_) return false;
  auto status = child_->try_wait();
  if (!status) return true;  // a failed check counts as running
  return !status->has_value();
}

std::optional<pid_t> StdioTransport::pid() const {
  if (!child_) return std::nullopt;
  return child_->id();
}

Task<std::expected<void, TransportError>> StdioTransport::write_message(const JsonRpcRequest& request) {
  co_return co_await write_line(request_line(request));
}

Task<std::expected<void, TransportError>> StdioTransport::write_message(const JsonRpcNotification& notification) {
  co_return co_await write_line(notification_line(notification));
}

Task<std::expected<void, TransportError>> StdioTransport::write_line(std::expected<std::string, std::string> line) {
  if (!child_) co_return fail(Kind::ProcessExited, "child process not started");
  if (!child_->has_stdin()) co_return fail(Kind::Io, "stdin not available");
  if (!line) co_return fail(Kind::Serialization, std::move(line.error()));

  // A server that never reads its input must not hold the write for ever.
  auto written = co_await runtime::with_deadline(timings_.write_limit, child_->write_all(*line));
  // An empty result means write_limit passed before the write finished; a set error from write_all
  // becomes an Io failure with the system's text.
  if (!written) {
    co_return fail(Kind::Io, fmt::format("writing the request to the server timed out after {}",
                                         format_limit(timings_.write_limit)));
  }
  if (*written) co_return fail(Kind::Io, runtime::os_error_text(*written));
  co_return std::expected<void, TransportError>{};
}

Task<std::expected<std::string, TransportError>> StdioTransport::read_line() {
  std::string line;
  while (true) {
    if (buffered_begin_ < buffered_end_) {
      const char* begin = buffer_.data() + buffered_begin_;
      const char* end = buffer_.data() + buffered_end_;
      const char* newline = std::find(begin, end, '\n');
      // The copy takes bytes up to and including the newline, or the whole rest of the buffer when
      // there is none; what follows the newline stays buffered for the next call.
      const char* stop = newline == end ? end : newline + 1;
      line.append(begin, stop);
      buffered_begin_ += static_cast<std::size_t>(stop - begin);
      if (newline != end) break;
    }
    // Checked before each refill, so a line with no newline in sight fails after at most one
    // buffer past the limit rather than growing without bound.
    if (line.size() > timings_.max_line_bytes) {
      co_return fail(Kind::Io, fmt::format("line from server longer than {}", size_text(timings_.max_line_bytes)));
    }
    auto n = co_await reader_->read_some(std::span<char>(buffer_.data(), buffer_.size()));
    if (!n) co_return fail(Kind::Io, runtime::os_error_text(n.error()));
    // A read of zero bytes is end of stream: the partial line, possibly empty, is returned without
    // a newline.
    if (*n == 0) break;
    buffered_begin_ = 0;
    buffered_end_ = *n;
  }
  // The trailing newline is not counted, so a line of exactly max_line_bytes content plus its
  // newline passes.
  const std::size_t content = line.size() - (!line.empty() && line.back() == '\n' ? 1 : 0);
  if (content > timings_.max_line_bytes) {
    co_return fail(Kind::Io, fmt::format("line from server longer than {}", size_text(timings_.max_line_bytes)));
  }
  co_return line;
}

Task<std::expected<std::optional<json::Value>, TransportError>> StdioTransport::read_message() {
  if (!reader_) co_return fail(Kind::Io, "stdout reader not available \u2014 process may be stopped");
  std::string line;
  std::string_view text;
  // A blank line (white space alone) carries no message: servers print them
  // between messages. Only a read of no byte at all is the end of the stream.
  do {
    CORVALA_CO_TRY(read, co_await read_line());
    // An empty line can only come from end of stream, since every other line keeps at least its
    // newline.
    if (read.empty()) co_return std::optional<json::Value>{};
    if (!text::is_valid_utf8(read)) co_return fail(Kind::Io, "stream did not contain valid UTF-8");
    line = std::move(read);
    if (timings_.on_line) timings_.on_line(line);
    text = text::trim_white_space(line);
  } while (text.empty());
  auto value = json::parse(text);
  if (!value) co_return fail(Kind::Serialization, std::move(value.error()));
  co_return std::optional<json::Value>(std::move(*value));
}

Task<void> StdioTransport::stop_process() {
  if (!child_) co_return;
  (void)child_->kill();
  co_await runtime::sleep(timings_.stop_pause);
  child_->close_stdin();
  (void)co_await child_->wait();
  child_.reset();
}

}  // namespace corvala::mcp
