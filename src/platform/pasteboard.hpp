#pragma once
// The system clipboard as the clipboard monitor reads it: a list of items in
// the clipboard's order, each with its plain text (UTF-8) or none.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvala::platform {

struct PasteboardItem {
  std::optional<std::string> plain_text;  // always well-formed UTF-8
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // The current items; none when the clipboard gives no list at all. May wait
  // briefly for the clipboard's owner: call it off the GUI thread.
  virtual std::optional<std::vector<PasteboardItem>> items() = 0;
};

// The general clipboard on a connection of the caller's own, or nullptr when
// the system offers none (no display). Texts longer than `max_text_bytes` are
// refused: their item carries no text.
std::unique_ptr<Pasteboard> open_general_pasteboard(std::size_t max_text_bytes);

}  // namespace corvala::platform
