/*
 * Reads one command argument by key from the JSON arguments of a call and turns every failure into
 * the fixed "invalid args" text. An Arguments holds the command name and a pointer to the JSON
 * value, which is null for a bytes payload. Each typed reader first calls member, which yields the
 * bytes-payload or missing-key error, then checks the JSON type and builds the wrong-type reason
 * through json::invalid_type.
 */
#include "shell/args.hpp"

#include <fmt/format.h>

#include "json/record_reader.hpp"

namespace corvala::shell {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::expected<const json::Value*, std::string> Arguments::member(std::string_view key) const {
  const json::Value* object = object_;
  if (!object) {
    return std::unexpected(invalid_args(
        command_, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  }
  // A value that is not an object has no members, so it gives the missing-key error rather than a
  // type error.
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

namespace corvala::shell {

std::expected<std::uint64_t, std::string> Arguments::unsigned_integer(std::string_view key) const {
  auto v = member(key);
  if (!v) return std::unexpected(std::move(v.error()));
  // Only a JSON unsigned integer passes, so -1 and 2.5 both fail here.
  if (!(*v)->is_number_unsigned()) {
    return std::unexpected(invalid_args(command_, key, json::invalid_type(**v, "a non-negative integer").message));
  }
  return (*v)->get<std::uint64_t>();
}

std::expected<std::optional<std::string>, std::string> Arguments::optional_text(std::string_view key) const {
  // An absent key, or a bytes payload (has is false there), gives nothing instead of an error; a
  // present value that is not a string still fails through text.
  if (!has(key)) return std::optional<std::string>();
  auto v = text(key);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<std::string>(std::move(*v));
}

bool Arguments::has(std::string_view key) const {
  return object_ && object_->is_object() && object_->find(key) != object_->end();
}

}  // namespace corvala::shell
