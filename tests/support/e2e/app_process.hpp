#pragma once
// The real corvala-desktop under the test's X display, driven through its
// test-control socket. Built into each e2e test that needs it, with
// CORVALA_DESKTOP_PATH naming the executable.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace corvala::testing {

class AppProcess {
 public:
  enum class Page { fixture, real };

  // Starts the executable with a private data folder and, unless `page` says
  // otherwise, the stand-in page.
  // `control` false: no control socket (for a start-up that must fail);
  // `display` false: neither DISPLAY nor WAYLAND_DISPLAY is passed on.
  explicit AppProcess(bool control = true, bool display = true, Page page = Page::fixture);
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  // Waits until the process ends; its wait status, or nothing at the deadline.
  std::optional<int> wait_exit(std::chrono::seconds deadline);
  std::string stderr_text() const;
  pid_t pid() const { return pid_; }

  // One request on the control socket, its answer.
  json::Value ask(const json::Value& request);
  // Runs an async function body in a window's page; the value it returns.
  json::Value js(const std::string& window, const std::string& body);
  // Waits until the window's page has loaded.
  void wait_loaded(const std::string& window);
  // Waits until the window's page listens to `event`.
  void wait_listening(const std::string& window, const std::string& event);
  // Runs `body` in the window until it returns something other than null;
  // that value, or an exception at the deadline.
  json::Value poll_js(const std::string& window, const std::string& body, std::chrono::seconds deadline);

 private:
  void connect();

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace corvala::testing
