#include "shell/args.hpp"

#include <fmt/format.h>

#include "json/record_reader.hpp"

namespace corvala::shell {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::expected<const json::Value*, std::string> Arguments::member(std::string_view key) const {
  const auto* object = std::get_if<json::Value>(&arguments_);
  if (!object) {
    return std::unexpected(invalid_args(
        command_, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  }
  if (object->is_object()) {
    if (auto it = object->find(key); it != object->end()) return &*it;
  }
  return std::unexpected(
      invalid_args(command_, key, fmt::format("command {} missing required key {}", command_, key)));
}

std::expected<std::string, std::string> Arguments::text(std::string_view key) const {
  auto v = member(key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!(*v)->is_string()) {
    return std::unexpected(invalid_args(command_, key, json::invalid_type(**v, json::kExpectString).message));
  }
  return (*v)->get<std::string>();
}

std::expected<bool, std::string> Arguments::boolean(std::string_view key) const {
  auto v = member(key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!(*v)->is_boolean()) {
    return std::unexpected(invalid_args(command_, key, json::invalid_type(**v, json::kExpectBoolean).message));
  }
  return (*v)->get<bool>();
}

std::expected<json::Value, std::string> Arguments::any(std::string_view key) const {
  auto v = member(key);
  if (!v) return std::unexpected(std::move(v.error()));
  return **v;
}

}  // namespace corvala::shell
