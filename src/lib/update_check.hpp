#pragma once
// The update check command with the HTTP client's options given (tests trust
// their own certificate authority this way).
#include <memory>

#include "http/client.hpp"
#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "shell/command.hpp"

namespace corvala::lib {

Task<shell::CommandResult> check_for_updates(std::shared_ptr<shell::AppHandle> app, http::ClientOptions options);

}  // namespace corvala::lib
