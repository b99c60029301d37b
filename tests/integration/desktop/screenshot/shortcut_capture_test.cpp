#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>

#include "fake_screencapture.hpp"
#include "desktop/global_shortcut.hpp"
#include "desktop/mini_window.hpp"
#include "support/eventually.hpp"
#include "support/run_task.hpp"

namespace corvala::testing {
namespace {

using namespace std::chrono_literals;

struct ScreenshotShortcutCase {
  const char* name;
  bool shown;
  // What the tool does once the test lets it end; nothing: there is no tool.
  std::optional<std::string> ending;
  const char* event;
  std::vector<std::string> ops;
};

void PrintTo(const ScreenshotShortcutCase& c, std::ostream* os) { *os << c.name; }

class ScreenshotShortcut : public FakeScreencapture, public ::testing::WithParamInterface<ScreenshotShortcutCase> {
 protected:
  std::vector<std::string> ops_since(std::size_t before) {
    std::vector<std::string> ops;
    auto all = app_->window_ops();
    for (std::size_t i = before; i < all.size(); ++i) ops.push_back(all[i].op);
    return ops;
  }
};

// The second shortcut starts a capture and toggles the mini window as the
// first one does, once the capture has ended however it ended: the window is
// never on the screen while the selection runs.
TEST_P(ScreenshotShortcut, TogglesTheMiniWindowWhenTheCaptureHasEnded) {
  const auto& c = GetParam();
  const auto go = root_ / "go";
  const auto started = root_ / "started";
  if (c.ending) {
    install(": >'" + started.string() + "'\nwhile [ ! -e '" + go.string() + "' ]; do /bin/sleep 0.01; done\n" +
            *c.ending);
  }
  ASSERT_TRUE(run_task(desktop::create_mini_window(*app_)));
  if (c.shown) {
    ASSERT_TRUE(run_task(app_->show_window(desktop::kMiniWindowLabel)));
  }
  const auto before = app_->window_ops().size();

  auto press = shell::parse_shortcut("CmdOrCtrl+Shift+S");
  ASSERT_TRUE(press);
  run_task(desktop::handle_global_shortcut(app_, *press, shell::ShortcutState::Pressed));
  if (c.ending) {
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started); })) << "the tool did not start";
    EXPECT_EQ(ops_since(before), std::vector<std::string>{}) << "the mini window changed during the selection";
    std::ofstream{go};
  }

  ASSERT_TRUE(app_->wait_for_events(1, 20s));
  EXPECT_EQ(app_->events()[0].name, c.event);
  EXPECT_TRUE(eventually([&] { return ops_since(before) == c.ops; })) << ops_since(before).size();
  EXPECT_EQ(calls().size(), c.ending ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ScreenshotShortcut,
    ::testing::Values(
        ScreenshotShortcutCase{"CapturedWhileHidden", false, ": >\"$2\"", "screenshot:captured",
                               {"is_visible", "show", "focus", "center"}},
        ScreenshotShortcutCase{"CapturedWhileShown", true, ": >\"$2\"", "screenshot:captured", {"is_visible", "hide"}},
        ScreenshotShortcutCase{"Cancelled", false, "exit 1", "screenshot:error", {"is_visible", "show", "focus", "center"}},
        ScreenshotShortcutCase{"NoTool", false, std::nullopt, "screenshot:error",
                               {"is_visible", "show", "focus", "center"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvala::testing
