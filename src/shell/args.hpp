#pragma once
// The argument readers every command uses: one argument by key, with the
// argument stage's fixed texts.
#include <expected>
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
      : command_(command), arguments_(arguments) {}

  std::string_view command() const { return command_; }

  // The member, or the missing-key / bytes-payload error.
  std::expected<const json::Value*, std::string> member(std::string_view key) const;

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<json::Value, std::string> any(std::string_view key) const;

 private:
  std::string_view command_;
  const std::variant<json::Value, Bytes>& arguments_;
};

}  // namespace corvala::shell
