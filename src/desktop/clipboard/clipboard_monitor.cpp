#include "desktop/clipboard/clipboard_monitor.hpp"

#include <cstdio>

#include "runtime/runtime.hpp"

namespace corvala::desktop {
namespace {

constexpr const char* kNoPasteboard =
    "The selected clipboard is not supported with the current system configuration.";

// The running flag and a start count share one word, so that a loop that was
// told to stop ends even when a new start has set the flag again before the
// old loop looked: each loop runs only while the word still holds the value
// its start wrote. Bit 0 is the flag; the rest counts starts.
constexpr std::uint64_t kRunningBit = 1;

std::optional<std::string> first_plain_text(platform::Pasteboard& pasteboard) {
  auto items = pasteboard.items();
  if (!items) return std::nullopt;
  for (auto& item : *items) {
    if (item.plain_text) return std::move(item.plain_text);
  }
  return std::nullopt;
}

}  // namespace

struct ClipboardMonitor::Shared {
  ClipboardMonitorSettings settings;
  std::atomic<std::uint64_t> state{0};

  bool still_mine(std::uint64_t mine) const { return state.load() == mine; }

  // Clears the flag unless a later start has taken the word over.
  void clear_if_mine(std::uint64_t mine) {
    std::uint64_t expected = mine;
    state.compare_exchange_strong(expected, mine & ~kRunningBit);
  }
};

bool offers_clipboard_text(std::string_view text, std::string_view last_text) {
  return text.size() >= kMinClipboardText && text.size() <= kMaxClipboardText && text != last_text;
}

ClipboardMonitor::ClipboardMonitor(ClipboardMonitorSettings settings) : shared_(std::make_shared<Shared>()) {
  if (!settings.open_pasteboard) {
    settings.open_pasteboard = [] { return platform::open_general_pasteboard(kMaxClipboardText); };
  }
  shared_->settings = std::move(settings);
}

bool ClipboardMonitor::running() const { return (shared_->state.load() & kRunningBit) != 0; }

void ClipboardMonitor::stop() { shared_->state.fetch_and(~kRunningBit); }

void ClipboardMonitor::start(std::shared_ptr<shell::AppHandle> app) {
  std::uint64_t current = shared_->state.load();
  std::uint64_t mine = 0;
  do {
    if (current & kRunningBit) return;
    mine = (current | kRunningBit) + 2;
  } while (!shared_->state.compare_exchange_weak(current, mine));

  runtime::spawn([shared = shared_, app = std::move(app), mine]() -> Task<void> {
    // Opened on a worker: the connection belongs to this loop alone.
    auto pasteboard = shared->settings.open_pasteboard();
    if (!pasteboard) {
      std::fprintf(stderr, "[clipboard] failed to open: %s\n", kNoPasteboard);
      shared->clear_if_mine(mine);
      co_return;
    }
    std::string last_text;
    while (shared->still_mine(mine)) {
      auto text = first_plain_text(*pasteboard);
      if (text && offers_clipboard_text(*text, last_text)) {
        // A failed emit is not retried: the text still counts as offered.
        (void)app->emit(kClipboardEvent, json::Record(*text));
        last_text = std::move(*text);
      }
      co_await runtime::sleep(shared->settings.poll);
    }
  });
}

}  // namespace corvala::desktop
