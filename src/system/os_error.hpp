#pragma once
// Operating-system errors as answers, events and diagnostics show them.
#include <string>

namespace corvala::system {

// "{description} (os error {number})", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace corvala::system
