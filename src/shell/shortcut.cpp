/*
 * Parses shortcut text into a modifier bit set and one canonical key name, and prints a shortcut
 * back in one fixed order. Text is split at every '+', so every token but the last must be a
 * modifier and the last must be a key. Modifier and key names are matched case-insensitively. The
 * Command-style names map to Control.
 */
#include "shell/shortcut.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace corvala::shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::optional<std::uint8_t> modifier_of(std::string_view token) {
  const std::string t = lower(token);
  if (t == "shift") return kShift;
  if (t == "control" || t == "ctrl") return kControl;
  if (t == "alt" || t == "option") return kAlt;
  if (t == "super" || t == "meta") return kSuper;
  // The Command key has no Linux counterpart: Control takes its place.
  if (t == "cmd" || t == "command" || t == "cmdorctrl" || t == "commandorcontrol" || t == "cmdorcontrol" ||
      t == "commandorctrl")
    return kControl;
  return std::nullopt;
}

// A single letter or digit is upper-cased ("o" gives "O"). A named key only has its first letter
// raised ("pageup" gives "Pageup"). "f" followed by one or two digits is a function key from F1 to
// F24, so "f05" gives "F5" while "f0" and "f25" fail.
std::optional<std::string> key_of(std::string_view token) {
  if (token.size() == 1 && std::isalnum(static_cast<unsigned char>(token[0]))) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(token[0]))));
  }
  const std::string t = lower(token);
  static const char* const named[] = {"space", "enter", "tab", "escape", "backspace", "delete", "home", "end",
                                      "pageup", "pagedown", "up", "down", "left", "right", "insert"};
  for (const char* n : named) {
    if (t == n) {
      std::string out = n;
      out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
      return out;
    }
  }
  // A lone "f" never reaches here: as one alphanumeric character it has already become the key
  // "F".
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < t.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
      n = n * 10 + (t[i] - '0');
    }
    if (n >= 1 && n <= 24) return fmt::format("F{}", n);
  }
  return std::nullopt;
}

}  // namespace

std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (true) {
    // Each '+' ends a token, so empty input gives one empty token, and "Ctrl++" gives an empty
    // modifier token. Both fail to parse.
    std::size_t plus = text.find('+', start);
    tokens.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Shortcut shortcut;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    auto m = modifier_of(tokens[i]);
    if (!m) return std::unexpected(fmt::format("Couldn't identify \"{}\" as a valid modifier", tokens[i]));
    // Bits are ORed, so a repeated modifier such as "Shift+shift+A" is accepted and counts once.
    shortcut.modifiers |= *m;
  }
  auto key = key_of(tokens.back());
  if (!key) return std::unexpected(fmt::format("Couldn't identify \"{}\" as a valid key", tokens.back()));
  shortcut.key = *key;
  return shortcut;
}

// The order is always Super, Control, Alt, Shift, whatever the input order. "shift+cmdorctrl+o"
// parses to Shift|Control with key "O" and prints as "Control+Shift+O".
std::string to_string(const Shortcut& s) {
  std::string out;
  if (s.modifiers & kSuper) out += "Super+";
  if (s.modifiers & kControl) out += "Control+";
  if (s.modifiers & kAlt) out += "Alt+";
  if (s.modifiers & kShift) out += "Shift+";
  return out + s.key;
}

}  // namespace corvala::shell
