#pragma once
// A call from the page as the shell hands it to the command handler.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace corvala::shell {

// What a command answers: a value, or the error text the page sees.
using CommandResult = std::expected<json::Record, std::string>;

using Bytes = std::vector<std::uint8_t>;

// Answers the call; the shell guarantees it is used at most once.
using Reply = std::move_only_function<void(CommandResult)>;

// A row of a command table: the name the page calls it by, then what runs it.
// Commands are registered as tables, a table at a time: the shell's built-ins
// and its plugins' as rows of `CommandRow<BuiltinCommand>`, the program's own
// as the rows of its command table.
template <class Run>
struct CommandRow {
  std::string_view name;
  Run run;
};

struct Call {
  std::string name;
  std::variant<json::Value, Bytes> arguments;  // a JSON object, or a raw byte body
  Reply reply;
};

}  // namespace corvala::shell
