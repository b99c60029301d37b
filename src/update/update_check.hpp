#pragma once
// The update check command for the product asking; the HTTP client's options
// may be given (tests trust their own certificate authority this way).
#include <memory>

#include "http/client.hpp"
#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "shell/command.hpp"
#include "update/updater.hpp"

namespace corvala::update {

Task<shell::CommandResult> check_for_updates(std::shared_ptr<shell::AppHandle> app, Product product,
                                             http::ClientOptions options = {});

}  // namespace corvala::update
