#pragma once
// The compiled-in permission table of the shell's built-in and plugin commands.
#include <string_view>

#include "shell/permissions.hpp"

namespace corvala::app {

inline constexpr std::string_view kMainWindowLabel = "main";

// Every module's default set granted to the main window; the mini window may
// only listen to events (and stop listening), so that it hears its prompt.
shell::PermissionTable build_permission_table();

}  // namespace corvala::app
