#include "lib/mini_window.hpp"

namespace corvala::lib {

// Until the mini window is built, there is nothing to create.
std::expected<void, std::string> create_mini_window(shell::AppHandle&) { return {}; }

}  // namespace corvala::lib
