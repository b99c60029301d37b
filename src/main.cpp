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
#include "runtime/orphan_reaper.hpp"
#include "runtime/runtime.hpp"

namespace {

int run_program(int argc, char** argv) {
  corvala::app::run(argc, argv);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a pipe whose reader has gone must fail, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A mimalloc heap takes back blocks freed into its pages (from any thread)
  // only as its own thread allocates again, so a worker that read a reply and
  // went quiet kept them, and the workers' heaps grew turn after turn.
  // Collecting each time a worker comes to rest gives them back.
  corvala::runtime::set_worker_rest_hook([] { mi_collect(false); });
#endif
  // The program runs on a thread of its own; this one reaps what comes to us
  // from descendants that end before their children (orphan_reaper.hpp).
  corvala::runtime::run_reaping_orphans(run_program, argc, argv);
}
