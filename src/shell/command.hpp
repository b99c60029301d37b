#pragma once
// A call from the page as the shell hands it to the command handler.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace corvala::shell {

// What a command answers: a value, or the error text the page sees.
using CommandResult = std::expected<json::Record, std::string>;

using Bytes = std::vector<std::uint8_t>;

// Answers the call; the shell guarantees it is used at most once.
using Reply = std::move_only_function<void(CommandResult)>;

struct Call {
  std::string name;
  std::variant<json::Value, Bytes> arguments;  // a JSON object, or a raw byte body
  Reply reply;
};

}  // namespace corvala::shell
