// A library that leaves a mark when the dynamic loader runs it: it creates the
// file named by CORVALA_PRELOAD_MARK. Preloaded into a server, it shows whether
// a loader variable reached that server. It is also an audit library, so that
// LD_AUDIT loads it as well.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void leave_mark() {
  const char* path = ::getenv("CORVALA_PRELOAD_MARK");
  if (!path) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

// What makes the loader take it as an audit library.
extern "C" unsigned int la_version(unsigned int version) { return version; }
