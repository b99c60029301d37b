#pragma once
// The clipboard monitor: while running, one loop reads the clipboard once per
// poll interval and emits each new text of an accepted length as
// "clipboard:new-text". The application's monitor is its managed state, behind
// the command and the setup step.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/pasteboard.hpp"
#include "shell/app_handle.hpp"

namespace corvala::desktop {

inline constexpr std::string_view kClipboardEvent = "clipboard:new-text";
inline constexpr std::size_t kMinClipboardText = 51;
inline constexpr std::size_t kMaxClipboardText = 4999;

using OpenPasteboard = std::function<std::unique_ptr<platform::Pasteboard>()>;

struct ClipboardMonitorSettings {
  std::chrono::steady_clock::duration poll = std::chrono::seconds(1);
  OpenPasteboard open_pasteboard;  // empty: the general clipboard
};

// True when `text` is to be offered given the last text offered.
bool offers_clipboard_text(std::string_view text, std::string_view last_text);

class ClipboardMonitor {
 public:
  explicit ClipboardMonitor(ClipboardMonitorSettings settings = {});

  // Starts a loop unless one is running; a loop that is stopping does not count.
  void start(std::shared_ptr<shell::AppHandle> app);
  // Tells the running loop to end at its next check; does not wait for it.
  void stop();
  bool running() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};


}  // namespace corvala::desktop
