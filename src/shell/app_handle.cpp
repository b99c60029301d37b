#include "shell/app_handle.hpp"

#include "platform/paths.hpp"
#include "shell/event_name.hpp"

namespace corvala::shell {

std::expected<void, std::string> AppHandle::emit(std::string_view event, const json::Record& payload) {
  if (!is_valid_event_name(event)) {
    return std::unexpected(fmt::format(
        "invalid event name `{}`: only alphanumeric characters, `-`, `/`, `:` and `_` are allowed", event));
  }
  return emit_to_all(event, payload);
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
