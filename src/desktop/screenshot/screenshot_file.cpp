/*
 * Reads the whole picture with POSIX open and read in 64 KiB pieces, then unlinks it.
 * FileDescriptor closes the descriptor on every return.
 */
#include "desktop/screenshot/screenshot_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/child_process.hpp"

namespace corvala::desktop {
namespace {

// Closes the descriptor when the read is over, whichever way it ends.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<std::string, std::string> take_screenshot_file(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor out of any child process started while the file is open.
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected("failed to open screenshot: " + runtime::os_error_text(errno));
  std::string bytes;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal is retried and is not a failure.
      if (errno == EINTR) continue;
      return std::unexpected("failed to read screenshot: " + runtime::os_error_text(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  // Deleted only after a complete read; each error return leaves the file in place.
  discard_screenshot_file(path);
  return bytes;
}

void discard_screenshot_file(const std::filesystem::path& path) { (void)::unlink(path.c_str()); }

}  // namespace corvala::desktop
