/*
 * Validates event names and sends events to every window; a batch has all its names checked before
 * any is sent, so one bad name sends none.
 */
#include "shell/app_handle.hpp"

#include "platform/paths.hpp"
#include "shell/event_name.hpp"

namespace corvala::shell {

std::expected<void, std::string> AppHandle::emit(std::string_view event, const json::Record& payload) {
  if (!is_valid_event_name(event)) return std::unexpected(invalid_event_name(event));
  return emit_to_all(event, payload);
}

std::expected<void, std::string> AppHandle::emit(EventBatch& events) {
  std::optional<std::string> invalid;
  std::string_view checked;  // a stream's events mostly share one name: it is checked once
  events.for_each_event([&](std::string_view event, std::string_view) {
    // After the first invalid name the rest are skipped; a name equal to the previous one is not
    // checked again, so names A, A, B cost two checks.
    if (invalid || event == checked) return;
    if (!is_valid_event_name(event)) invalid = invalid_event_name(event);
    checked = event;
  });
  if (invalid) return std::unexpected(std::move(*invalid));
  auto sent = emit_all_to_all(events);
  // The batch is emptied even when a send failed.
  events.clear();
  return sent;
}

std::expected<void, std::string> AppHandle::emit_all_to_all(EventBatch& events) {
  std::expected<void, std::string> sent;
  events.for_each_event([&](std::string_view event, std::string_view payload_text) {
    // The first failing event ends the sending: later ones are skipped and its error is returned,
    // while earlier ones stay sent.
    if (!sent) return;
    auto payload = json::Record::parse(payload_text, nullptr, false);
    sent = payload.is_discarded() ? std::unexpected(fmt::format("the payload of `{}` does not read back", event))
                                  : emit_to_all(event, payload);
  });
  return sent;
}

Task<void> AppHandle::room_for_events() { co_return; }

std::expected<std::filesystem::path, std::string> AppHandle::app_data_dir() const {
  return platform::app_data_dir();
}

std::string AppHandle::not_managed_text(std::string_view key, std::string_view command) {
  return fmt::format("state `{}` used by command `{}` is not managed: it has not been installed", key,
                     command);
}

}  // namespace corvala::shell
