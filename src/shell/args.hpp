#pragma once
// The argument readers every command uses: one argument by key, with the
// argument stage's fixed texts.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "shell/command.hpp"

namespace corvala::shell {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

class Arguments {
 public:
  Arguments(std::string_view command, const std::variant<json::Value, Bytes>& arguments)
      : command_(command), object_(std::get_if<json::Value>(&arguments)) {}
  // The arguments of a built-in command, which are always JSON.
  Arguments(std::string_view command, const json::Value& arguments) : command_(command), object_(&arguments) {}

  std::string_view command() const { return command_; }

  // The member, or the missing-key / bytes-payload error.
  std::expected<const json::Value*, std::string> member(std::string_view key) const;

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<json::Value, std::string> any(std::string_view key) const;
  std::expected<std::uint64_t, std::string> unsigned_integer(std::string_view key) const;
  // Nothing when the key is absent; the wrong type is an error as for `text`.
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  bool has(std::string_view key) const;

 private:
  std::string_view command_;
  const json::Value* object_;  // nullptr for a bytes payload
};

}  // namespace corvala::shell
