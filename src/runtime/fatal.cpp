#include "runtime/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace corvala {

void fatal(std::string_view message) noexcept {
  // write(2) rather than stdio: nothing buffered, nothing allocated.
  std::string_view rest = message;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  (void)::write(STDERR_FILENO, "\n", 1);
  std::abort();
}

}  // namespace corvala
