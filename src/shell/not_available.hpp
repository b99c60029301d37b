#pragma once
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace corvala::shell {

// The answer of a command whose subsystem this build does not contain yet.
inline std::string not_available(std::string_view command) {
  return fmt::format("command {} is not available in this build", command);
}

}  // namespace corvala::shell
