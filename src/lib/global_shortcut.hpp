#pragma once
#include <memory>

#include "shell/app_handle.hpp"
#include "shell/shortcut.hpp"

namespace corvala::lib {

// Called by the global-shortcut plugin for every press and release of either
// registered shortcut.
void handle_global_shortcut(const std::shared_ptr<shell::AppHandle>& app, const shell::Shortcut& shortcut,
                            shell::ShortcutState state);

}  // namespace corvala::lib
