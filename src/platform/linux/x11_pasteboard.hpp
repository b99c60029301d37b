#pragma once
// The X11 CLIPBOARD selection as a Pasteboard, read as UTF-8 text
// (UTF8_STRING) on a display connection of its own.
#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/pasteboard.hpp"

namespace corvala::platform {

struct X11PasteboardLimits {
  std::size_t max_text_bytes;
  // How long one read may wait for the selection's owner, INCR transfer included.
  std::chrono::milliseconds answer_limit{500};
};

// nullptr when no display can be opened ($DISPLAY unset or unreachable).
std::unique_ptr<Pasteboard> open_x11_pasteboard(X11PasteboardLimits limits);

}  // namespace corvala::platform
