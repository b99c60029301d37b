#include <gtest/gtest.h>

#include <ostream>

#include "fake_screencapture.hpp"
#include "desktop/global_shortcut.hpp"
#include "desktop/mini_window.hpp"
#include "support/run_task.hpp"

namespace corvala::testing {
namespace {

using namespace std::chrono_literals;

struct ScreenshotShortcutCase {
  const char* name;
  bool shown;
  std::vector<std::string> ops;
};

void PrintTo(const ScreenshotShortcutCase& c, std::ostream* os) { *os << c.name; }

class ScreenshotShortcut : public FakeScreencapture, public ::testing::WithParamInterface<ScreenshotShortcutCase> {};

// The second shortcut starts a capture and toggles the mini window as the
// first one does.
TEST_P(ScreenshotShortcut, StartsACaptureAndToggles) {
  const auto& c = GetParam();
  install(": >\"$2\"");
  ASSERT_TRUE(run_task(desktop::create_mini_window(*app_)));
  if (c.shown) {
    ASSERT_TRUE(run_task(app_->show_window(desktop::kMiniWindowLabel)));
  }
  const auto before = app_->window_ops().size();

  auto press = shell::parse_shortcut("CmdOrCtrl+Shift+S");
  ASSERT_TRUE(press);
  run_task(desktop::handle_global_shortcut(app_, *press, shell::ShortcutState::Pressed));

  std::vector<std::string> ops;
  auto all = app_->window_ops();
  for (std::size_t i = before; i < all.size(); ++i) ops.push_back(all[i].op);
  EXPECT_EQ(ops, c.ops);
  ASSERT_TRUE(app_->wait_for_events(1, 20s));
  EXPECT_EQ(app_->events()[0].name, "screenshot:captured");
  EXPECT_EQ(calls().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Windows, ScreenshotShortcut,
                         ::testing::Values(ScreenshotShortcutCase{"Hidden", false, {"is_visible", "show", "focus", "center"}},
                                           ScreenshotShortcutCase{"Shown", true, {"is_visible", "hide"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvala::testing
