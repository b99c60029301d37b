/*
 * Answers permission questions from a table built elsewhere. Glob patterns decide which window
 * labels a grant covers and which URLs the opener may open. is_builtin searches every catalogue
 * entry, allow and deny alike, while allows looks only at the grants.
 */
#include "shell/permissions.hpp"

#include <fmt/format.h>

namespace corvala::shell {

// Patterns and text are compared byte for byte, with case mattering. An empty pattern matches only
// empty text. Trace of "a*b" on "axbb": 'a' matches, '*' sets the mark, and 'b' fails on 'x' and
// then matches the first 'b'. The text is not yet used up, so the match falls back past the mark
// and finally ends on the last 'b', which is a match.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point: linear for the short patterns used here.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool UrlScope::allows(std::string_view url) const {
  for (const auto& pattern : allow) {
    if (glob_match(pattern, url)) return true;
  }
  return false;
}

bool PermissionTable::is_builtin(std::string_view command) const {
  for (const auto& entry : catalogue_) {
    for (const auto& c : entry.commands) {
      if (c == command) return true;
    }
  }
  return false;
}

// A window is allowed when any grant names exactly this command and any of that grant's patterns
// matches the label. The command may appear in several grants.
bool PermissionTable::allows(std::string_view command, std::string_view window_label) const {
  for (const auto& grant : grants_) {
    if (grant.command != command) continue;
    for (const auto& pattern : grant.window_patterns) {
      if (glob_match(pattern, window_label)) return true;
    }
  }
  return false;
}

std::string not_allowed_text(std::string_view command, std::string_view window_label) {
  return fmt::format("command {} not allowed on window \"{}\"", command, window_label);
}

}  // namespace corvala::shell
