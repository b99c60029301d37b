/*
 * Takes one interactive capture by running the capture tool with "-i" on a fresh temporary path.
 * When the tool ends successfully, it reads and deletes the file on the blocking pool and turns
 * the bytes into a PNG data URL. report_screenshot sends either that URL or the failure text to
 * the page.
 */
#include "desktop/screenshot/screenshot.hpp"

#include <cstdio>
#include <expected>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runtime/runtime.hpp"
#include "runtime/child_process.hpp"
#include "desktop/screenshot/screenshot_file.hpp"
#include "desktop/screenshot/screenshot_path.hpp"
#include "desktop/screenshot/screenshot_payload.hpp"
#include "desktop/screenshot/screenshot_tool.hpp"

namespace corvala::desktop {

Task<ScreenshotOutcome> take_screenshot() {
  const auto path = new_screenshot_path();
  std::vector<std::string> arguments;
  arguments.push_back("-i");
  arguments.push_back(tool_path_argument(path));
  std::string program = kScreenshotTool;
  auto ended = co_await run_tool(std::move(program), std::move(arguments));
  // Reached only when the tool could not be started; the error is its errno as text.
  if (!ended) co_return std::unexpected("screencapture failed: " + runtime::os_error_text(ended.error()));
  // A nonzero exit, a signal or an unknown status all count as cancelled, and any file the tool
  // wrote is removed.
  if (!ended->success) {
    // Named closures, never temporaries inside co_await (g++ 12 destroys those
    // twice); `path` lives in this frame until the pool is done.
    auto discard = [&path] { discard_screenshot_file(path); };
    co_await runtime::on_blocking_pool(discard);
    co_return std::unexpected(std::string("screenshot cancelled"));
  }
  auto take = [&path] { return take_screenshot_file(path); };
  // The file is read off the runtime threads, because reading is a blocking call.
  auto bytes = co_await runtime::on_blocking_pool(take);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  co_return png_data_url(*bytes);
}

// Detached: nothing waits for the task, and it holds its own reference to the application.
void spawn_capture(std::shared_ptr<shell::AppHandle> app) { runtime::spawn(capture_screenshot(std::move(app))); }

Task<void> capture_screenshot(std::shared_ptr<shell::AppHandle> app) {
  auto outcome = co_await take_screenshot();
  report_screenshot(*app, std::move(outcome));
}

void report_screenshot(shell::AppHandle& app, ScreenshotOutcome outcome) {
  if (outcome) {
    (void)app.emit("screenshot:captured", screenshot_payload(std::move(*outcome)));
    return;
  }
  const std::string line = fmt::format("[screenshot] capture failed: {}\n", outcome.error());
  std::fwrite(line.data(), 1, line.size(), stderr);
  (void)app.emit("screenshot:error", json::Record(outcome.error()));
}

}  // namespace corvala::desktop
