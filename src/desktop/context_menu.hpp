#pragma once
// The checks of the context-menu file action: which files it may hand to the
// page.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvala::desktop {

inline constexpr std::string_view kContextMenuEvent = "context-menu:action";
inline constexpr std::string_view kSetPromptEvent = "mini:set-prompt";

// The absolute path with every link, "." and ".." resolved, or the system's
// error text ("{} (os error {})").
std::expected<std::string, std::string> canonical_path(const std::string& path);

// True when the components of `path` begin with all components of `root`
// (whole components: /home/ann admits /home/ann/a.txt, not /home/anna/a.txt).
bool root_admits(std::string_view root, std::string_view path);

// $HOME when set, UTF-8 and not empty; then "/tmp".
std::vector<std::string> allowed_roots();

}  // namespace corvala::desktop
