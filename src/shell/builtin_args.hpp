#pragma once
// What the shell's built-in commands read from the page, with the argument
// readers every command uses: a wrong type is the usual "invalid args" answer.
// Kept apart from the window work so the page-message fuzz target reaches it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "shell/args.hpp"

namespace corvala::shell::builtin {

struct Listen {
  std::string event;  // a valid event name
  // The listener's id as the page chose it (the bridge always does, so that
  // the handler is known before the answer); absent: the shell picks one.
  std::optional<std::uint64_t> id;
};
struct Unlisten {
  std::uint64_t id = 0;
};
struct Emit {
  std::string event;
  json::Record payload;  // null when none was sent
};
struct EmitTo {
  std::string event;
  std::string target;  // the window's label, sent as the text itself or as `{"label": text}`
  json::Record payload;
};
struct WindowQuery {
  std::optional<std::string> label;  // absent: the calling window
};

std::expected<Listen, std::string> read_listen(const Arguments& args);
std::expected<Unlisten, std::string> read_unlisten(const Arguments& args);
std::expected<Emit, std::string> read_emit(const Arguments& args);
std::expected<EmitTo, std::string> read_emit_to(const Arguments& args);
std::expected<WindowQuery, std::string> read_window_query(const Arguments& args);

// Reads what built-in `name` reads and drops it: the first error, or nothing
// when everything read (or the command reads nothing).
std::expected<void, std::string> read_builtin_arguments(std::string_view name, const json::Value& args);

}  // namespace corvala::shell::builtin
