// Process entry. Every allocation in the process goes through mimalloc: the
// executable links libmimalloc.so.2 first, and the library exports malloc and
// free as well, so GLib, GTK and WebKit's system-malloc calls bind to it too
// (mimalloc-new-delete.h replaces the C++ operators). JavaScriptCore's own
// heap stays outside malloc. Sanitizer builds keep the sanitizer's allocator so
// that it sees every block.
#include <csignal>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <mimalloc-new-delete.h>
#include <mimalloc.h>
#endif

#include "app/run.hpp"
#include "runtime/runtime.hpp"

int main(int argc, char** argv) {
  // A write to a pipe whose reader has gone must fail, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A worker allocates what the main thread frees (replies read, events
  // written out). mimalloc gives such blocks back to the worker's heap only
  // when that worker allocates from the same pages again, so each worker's
  // heap would keep the freed blocks of every reply it read. Collecting when
  // a worker comes to rest hands them back.
  corvala::runtime::set_worker_rest_hook([] { mi_collect(false); });
#endif
  corvala::app::run(argc, argv);
}
