#pragma once
// Commands of the application shell itself: the context-menu file action and
// the update check.
#include <memory>
#include <string>

#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "shell/command.hpp"

namespace corvala::lib {

using shell::CommandResult;

Task<CommandResult> context_menu_action(std::shared_ptr<shell::AppHandle> app, std::string file_path,
                                        std::string skill_id);
Task<CommandResult> check_for_updates(std::shared_ptr<shell::AppHandle> app);

}  // namespace corvala::lib
