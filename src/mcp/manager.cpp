#include "mcp/manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "platform/paths.hpp"
#include "runtime/child_process.hpp"
#include "runtime/runtime.hpp"
#include "runtime/try.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace corvala::mcp {
namespace {

namespace fs = std::filesystem;
using Kind = McpManagerError::Kind;

std::unexpected<McpManagerError> fail(Kind kind, std::string detail) {
  return std::unexpected(McpManagerError{kind, std::move(detail)});
}

std::expected<void, std::string> write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(runtime::os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The file a path names once its symbolic links are followed (a list kept
// with the user's dotfiles is a link into their repository). The file itself
// need not exist yet.
fs::path through_links(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {  // the kernel's own bound on a chain
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) break;
    const fs::path target = fs::read_symlink(path, error);
    if (error) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

// The temporary file of a save: hidden, beside the file, named after it.
std::string temporary_prefix(const fs::path& file) { return "." + file.filename().string() + ".save-"; }
std::string temporary_pattern(const fs::path& file) {
  return (file.parent_path() / (temporary_prefix(file) + "XXXXXX")).string();
}

// Whether `name` is a temporary file that a save of `file` made (mkostemp
// puts six letters or digits in place of the X's).
bool is_temporary_of(std::string_view name, const fs::path& file) {
  const std::string prefix = temporary_prefix(file);
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

// A save killed part way leaves its temporary file, which holds the whole list
// with its environment values: removed at the next start.
void remove_stale_temporaries(const fs::path& file) {
  std::error_code error;
  for (fs::directory_iterator it(file.parent_path().empty() ? "." : file.parent_path(), error), end;
       !error && it != end; it.increment(error)) {
    if (is_temporary_of(it->path().filename().string(), file) && it->is_regular_file(error)) {
      fs::remove(it->path(), error);
    }
  }
}

// A new file beside the old one, flushed, then renamed over it: readers and a
// later start-up see either the old list or the new one, never a part. A link
// stays a link: the file it leads to is the one replaced.
std::expected<void, std::string> replace_file(const fs::path& link_or_file, std::string_view text) {
  const fs::path path = through_links(link_or_file);
  const fs::path folder = path.parent_path();
  std::string temp = temporary_pattern(path);
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return std::unexpected(runtime::os_error_text(errno));
  auto written = write_whole(fd, text);
  if (written && ::fsync(fd) != 0) written = std::unexpected(runtime::os_error_text(errno));
  if (::close(fd) != 0 && written) written = std::unexpected(runtime::os_error_text(errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = std::unexpected(runtime::os_error_text(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // The rename itself reaches the disk with the folder.
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<std::string, std::string> read_whole(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(runtime::os_error_text(errno));
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(runtime::os_error_text(err));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

template <class F>
auto blocking(F fn) -> Task<std::expected<typename std::invoke_result_t<F>::value_type, McpManagerError>> {
  try {
    auto result = co_await runtime::on_blocking_pool(std::move(fn));
    if (!result) co_return fail(Kind::Io, std::move(result.error()));
    if constexpr (std::is_void_v<typename std::invoke_result_t<F>::value_type>) {
      co_return std::expected<void, McpManagerError>{};
    } else {
      co_return std::move(*result);
    }
  } catch (const std::exception& e) {
    co_return fail(Kind::Io, e.what());
  }
}

}  // namespace

Task<std::expected<void, McpManagerError>> save_servers(McpManager& manager) {
  auto held = co_await manager.lock.lock();
  auto text = pretty_server_list(manager.servers);
  if (!text) co_return fail(Kind::Serialization, std::move(text.error()));
  // Named, not passed as a temporary: g++ 12 destroys a closure temporary
  // given straight to a coroutine inside co_await twice.
  auto write = [path = manager.config_path, text = std::move(*text)] { return replace_file(path, text); };
  co_return co_await blocking(std::move(write));
}

Task<std::expected<McpServerConfig, McpManagerError>> find_server(McpManager& manager, std::string id) {
  std::optional<McpServerConfig> found;
  {
    auto held = co_await manager.lock.lock();
    for (const auto& server : manager.servers) {
      if (server.id == id) {
        found = clone_server_config(server);
        break;
      }
    }
  }
  if (!found) co_return fail(Kind::ServerNotFound, std::move(id));
  co_return std::move(*found);
}

fs::path config_folder(const std::expected<fs::path, std::string>& app_data_dir, const char* home_env) {
  if (app_data_dir) return *app_data_dir;
  std::string home = "/tmp";
  if (home_env && text::is_valid_utf8(home_env)) home = home_env;
  return fs::path(home) / ".corvala";
}

Task<std::expected<std::shared_ptr<McpManager>, McpManagerError>> load_manager(fs::path folder) {
  fs::path path = folder / kServerListFile;
  // The folder holds tokens (in `env`): it is the user's alone.
  auto make_folder = [folder, path]() -> std::expected<void, std::string> {
    if (auto error = platform::create_private_folders(folder)) return std::unexpected(runtime::os_error_text(error));
    remove_stale_temporaries(path);
    if (const fs::path target = through_links(path); target != path) remove_stale_temporaries(target);
    return {};
  };
  CORVALA_CO_TRY_VOID(co_await blocking(std::move(make_folder)));

  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    co_return std::make_shared<McpManager>(std::move(path), std::vector<McpServerConfig>{});
  }

  auto read = [path] { return read_whole(path); };
  CORVALA_CO_TRY(text, co_await blocking(std::move(read)));
  if (!text::is_valid_utf8(text)) co_return fail(Kind::Io, "stream did not contain valid UTF-8");
  std::vector<McpServerConfig> servers;
  if (!text::trim_white_space(text).empty()) {
    auto list = read_server_list(text);
    if (!list) co_return fail(Kind::Serialization, std::move(list.error()));
    servers = std::move(*list);
  }
  co_return std::make_shared<McpManager>(std::move(path), std::move(servers));
}

}  // namespace corvala::mcp
