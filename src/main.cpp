// Process entry. C++ allocations go through mimalloc (mimalloc-new-delete.h
// replaces the global operators); C libraries keep the system allocator.
// Sanitizer builds keep the sanitizer's allocator so that it sees every block.
#include <csignal>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <mimalloc-new-delete.h>
#endif

#include "app/run.hpp"

int main(int argc, char** argv) {
  // A write to a pipe whose reader has gone must fail, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  corvala::app::run(argc, argv);
}
