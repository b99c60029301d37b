#pragma once
// Global shortcuts as the global-shortcut plugin parses and reports them.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvala::shell {

enum Modifier : std::uint8_t {
  kShift = 1,
  kControl = 2,
  kAlt = 4,
  kSuper = 8,
};

struct Shortcut {
  std::uint8_t modifiers = 0;  // Modifier bits
  std::string key;             // "O", "S", "F5", "Space": letters upper-case

  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

// Parses "CmdOrCtrl+Shift+O" and the like: modifiers (Shift, Control/Ctrl,
// Alt/Option, Super/Cmd/Command/Meta, CmdOrCtrl/CommandOrControl) then one key;
// case-insensitive. On Linux, Cmd and CmdOrCtrl mean Control.
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

std::string to_string(const Shortcut& shortcut);

}  // namespace corvala::shell
