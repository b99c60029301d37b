#pragma once
// The real corvala-desktop under the test's X display, driven through its
// test-control socket.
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
  // Starts the executable with the stand-in page and a private data folder.
  // `control` false: no control socket (for a start-up that must fail);
  // `display` false: neither DISPLAY nor WAYLAND_DISPLAY is passed on.
  explicit AppProcess(bool control = true, bool display = true);
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  // Waits until the process ends; its wait status, or nothing at the deadline.
  std::optional<int> wait_exit(std::chrono::seconds deadline);
  std::string stderr_text() const;

  // One request on the control socket, its answer.
  json::Value ask(const json::Value& request);
  // Runs an async function body in a window's page; the value it returns.
  json::Value js(const std::string& window, const std::string& body);
  // Waits until the window's page has loaded.
  void wait_loaded(const std::string& window);

 private:
  void connect();

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace corvala::testing
