/*
 * Reads the arguments of each built-in command into a small struct, using the same invalid-args
 * texts as any other command. read_builtin_arguments runs the matching reader only to learn
 * whether the arguments read, then drops the result.
 */
#include "shell/builtin_args.hpp"

#include <fmt/format.h>

#include "shell/event_name.hpp"

namespace corvala::shell::builtin {
namespace {

std::expected<json::Record, std::string> payload(const Arguments& args) {
  // An absent payload is JSON null, not an error.
  if (!args.has("payload")) return json::Record(nullptr);
  auto value = args.any("payload");
  if (!value) return std::unexpected(std::move(value.error()));
  return json::to_record(*value);
}

std::expected<std::string, std::string> event_name(const Arguments& args) {
  auto event = args.text("event");
  // A text that is not a valid event name fails with invalid_event_name; a value that is not text
  // keeps the type error from text.
  if (event && !is_valid_event_name(*event)) return std::unexpected(invalid_event_name(*event));
  return event;
}

}  // namespace

std::expected<Listen, std::string> read_listen(const Arguments& args) {
  auto event = event_name(args);
  if (!event) return std::unexpected(std::move(event.error()));
  // Without an id the shell picks one; with an id, it must be a non-negative integer.
  if (!args.has("id")) return Listen{std::move(*event), std::nullopt};
  auto id = args.unsigned_integer("id");
  if (!id) return std::unexpected(std::move(id.error()));
  return Listen{std::move(*event), *id};
}

std::expected<Unlisten, std::string> read_unlisten(const Arguments& args) {
  auto id = args.unsigned_integer("id");
  if (!id) return std::unexpected(std::move(id.error()));
  return Unlisten{*id};
}

std::expected<Emit, std::string> read_emit(const Arguments& args) {
  auto event = args.text("event");
  if (!event) return std::unexpected(std::move(event.error()));
  auto sent = payload(args);
  if (!sent) return std::unexpected(std::move(sent.error()));
  return Emit{std::move(*event), std::move(*sent)};
}

std::expected<EmitTo, std::string> read_emit_to(const Arguments& args) {
  auto event = args.text("event");
  if (!event) return std::unexpected(std::move(event.error()));
  auto target = args.member("target");
  if (!target) return std::unexpected(std::move(target.error()));
  std::expected<std::string, std::string> label;
  // Target {"label":"main"} and target "main" give the same label. The object is read with a
  // nested Arguments, so its errors name the key "label" for the same command.
  if ((*target)->is_object()) {
    label = Arguments(args.command(), **target).text("label");
  } else {
    // A target that is neither an object nor a string fails here with the type error for "target".
    label = args.text("target");
  }
  if (!label) return std::unexpected(std::move(label.error()));
  auto sent = payload(args);
  if (!sent) return std::unexpected(std::move(sent.error()));
  return EmitTo{std::move(*event), std::move(*label), std::move(*sent)};
}

std::expected<WindowQuery, std::string> read_window_query(const Arguments& args) {
  auto label = args.optional_text("label");
  if (!label) return std::unexpected(std::move(label.error()));
  return WindowQuery{std::move(*label)};
}

std::expected<void, std::string> read_builtin_arguments(std::string_view name, const json::Value& value) {
  const Arguments args(name, value);
  auto check = [](const auto& read) -> std::expected<void, std::string> {
    if (!read) return std::unexpected(read.error());
    return {};
  };
  if (name == "event:listen") return check(read_listen(args));
  if (name == "event:unlisten") return check(read_unlisten(args));
  if (name == "event:emit") return check(read_emit(args));
  if (name == "event:emit_to") return check(read_emit_to(args));
  if (name == "opener:open_url") return check(args.text("url"));
  if (name == "opener:reveal_item_in_dir") return check(args.text("path"));
  // Every window: command except get_all_windows takes an optional label; any other name reads
  // nothing and passes.
  if (name.starts_with("window:") && name != "window:get_all_windows") return check(read_window_query(args));
  return {};
}

}  // namespace corvala::shell::builtin
