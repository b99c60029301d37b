/*
 * Runs the desktop executable as a child process with a copied and adjusted environment and a
 * private temporary folder, and drives it through a Unix socket that carries one JSON request and
 * one JSON answer per line. The constructor builds the environment, sends the child's stderr to a
 * file in the folder, spawns it, and, when control is on, polls until the socket accepts a
 * connection. ask writes one line and reads until a newline, keeping any extra bytes in buffer_
 * for the next answer; js and wait_loaded are built on ask. The destructor kills and reaps the
 * child and deletes the folder.
 */
#include "app_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

// The test's own environment, copied entry by entry into the child's.
extern char** environ;

namespace corvala::testing {
namespace {

using namespace std::chrono_literals;
constexpr auto kStartDeadline = 60s;  // a sanitizer build with a fresh web process is slow on CI

// mkdtemp rewrites the XXXXXX in the string's buffer in place, so pattern becomes the path of the
// folder it created.
std::filesystem::path make_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvala-e2e-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

AppProcess::AppProcess(bool control, bool display) : dir_(make_dir()) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view var = *e;
    // With display false, both display variables are dropped, so the child starts with no display
    // to open.
    if (!display && (var.starts_with("DISPLAY=") || var.starts_with("WAYLAND_DISPLAY="))) continue;
    env.emplace_back(var);
  }
  env.push_back("XDG_DATA_HOME=" + dir_.string());
  env.push_back("CORVALA_E2E_PAGE=fixture");
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  // Software rendering: the virtual display has no GPU.
  env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
  env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
  // CI runs as root in containers where the web process sandbox cannot start.
  env.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
  if (control) env.push_back("CORVALA_E2E_SOCKET=" + (dir_ / "control.sock").string());
  std::vector<char*> envp;
  // envp points into the strings held by env, so env must stay alive and unchanged until
  // posix_spawn has run.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The stderr file is truncated on each start; stderr_text reads it back to explain failures.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::string path = CORVALA_DESKTOP_PATH;
  char* argv[] = {path.data(), nullptr};
  if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
    throw std::runtime_error("cannot start " + path);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (control) connect();
}

// pid_ is -1 once connect or wait_exit has reaped the child, so an ended process is not signalled
// again.
AppProcess::~AppProcess() {
  if (fd_ >= 0) ::close(fd_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void AppProcess::connect() {
  const auto socket_path = (dir_ / "control.sock").string();
  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG only checks whether the child has ended; if it has, the wait is over early and its
    // stderr goes into the error.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the application ended during start-up: " + stderr_text());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr{} is all zeros and the copy stops one byte short, so sun_path always keeps a
    // terminating zero; a longer path is cut.
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    // This fails until the application has bound the socket, and every try uses a new socket.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      fd_ = fd;
      return;
    }
    ::close(fd);
    std::this_thread::sleep_for(20ms);  // polling for the socket, bounded by the deadline
  }
  throw std::runtime_error("the control socket did not appear");
}

std::optional<int> AppProcess::wait_exit(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // The raw wait status, to be read with the WIFEXITED family of macros.
      return status;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

std::string AppProcess::stderr_text() const {
  std::ifstream in(dir_ / "stderr");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

json::Value AppProcess::ask(const json::Value& request) {
  const std::string line = request.dump() + "\n";
  if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("control socket write failed");
  }
  std::size_t end;
  // One read may bring part of a line or more than one line, so reading goes on until a newline is
  // buffered.
  while ((end = buffer_.find('\n')) == std::string::npos) {
    char chunk[4096];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("control socket closed: " + stderr_text());
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  auto answer = json::Value::parse(buffer_.substr(0, end));
  // The answer and its newline are removed, and any following bytes stay for the next call.
  buffer_.erase(0, end + 1);
  return answer;
}

json::Value AppProcess::js(const std::string& window, const std::string& body) {
  auto answer = ask({{"window", window}, {"js", body}});
  // An answer that has no "ok" field counts as a failure.
  if (!answer.value("ok", false)) throw std::runtime_error("script failed: " + answer.dump());
  return answer["value"];
}

void AppProcess::wait_loaded(const std::string& window) {
  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ask({{"probe", "loaded"}, {"window", window}}).value("value", false)) return;
    std::this_thread::sleep_for(20ms);
  }
  throw std::runtime_error("the page of window " + window + " did not load");
}

}  // namespace corvala::testing
