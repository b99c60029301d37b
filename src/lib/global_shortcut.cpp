#include "lib/global_shortcut.hpp"

namespace corvala::lib {

// The mini window's toggle and the screenshot are not part of this build yet.
void handle_global_shortcut(const std::shared_ptr<shell::AppHandle>&, const shell::Shortcut&, shell::ShortcutState) {}

}  // namespace corvala::lib
