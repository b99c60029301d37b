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
  std::vector<std::string> ops_at_press;  // before the selection starts
  std::vector<std::string> ops_at_end;    // once the capture has ended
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

  void press() {
    auto shortcut = shell::parse_shortcut("CmdOrCtrl+Shift+S");
    ASSERT_TRUE(shortcut);
    run_task(desktop::handle_global_shortcut(app_, *shortcut, shell::ShortcutState::Pressed));
  }
};

// The second shortcut toggles the mini window around the capture, so that it
// is never on the screen while the selection runs: a shown one is hidden
// before the tool starts, a hidden one is shown once the capture has ended,
// however it ended. Pressed again while the selection runs, it does nothing.
TEST_P(ScreenshotShortcut, TogglesTheMiniWindowAroundTheSelection) {
  const auto& c = GetParam();
  const auto go = root_ / "go";
  if (c.ending) {
    install("while [ ! -e '" + go.string() + "' ]; do /bin/sleep 0.01; done\n" + *c.ending);
  }
  ASSERT_TRUE(run_task(desktop::create_mini_window(*app_)));
  if (c.shown) {
    ASSERT_TRUE(run_task(app_->show_window(desktop::kMiniWindowLabel)));
  }
  const auto before = app_->window_ops().size();

  press();
  if (c.ending) {
    ASSERT_TRUE(eventually([&] { return calls().size() == 1; })) << "the tool did not start";
    EXPECT_EQ(ops_since(before), c.ops_at_press);
    press();
    EXPECT_EQ(ops_since(before), c.ops_at_press) << "the second press changed the mini window";
    EXPECT_TRUE(app_->events().empty());
    std::ofstream{go};
  }

  ASSERT_TRUE(app_->wait_for_events(1, 20s));
  EXPECT_EQ(app_->events()[0].name, c.event);
  auto expected = c.ops_at_press;
  expected.insert(expected.end(), c.ops_at_end.begin(), c.ops_at_end.end());
  EXPECT_TRUE(eventually([&] { return ops_since(before) == expected; })) << ops_since(before).size();
  EXPECT_EQ(calls().size(), c.ending ? 1u : 0u) << "the press during the selection started a tool";
  EXPECT_EQ(app_->events().size(), 1u);

  // Once the capture has ended, the next press starts one again.
  press();
  ASSERT_TRUE(app_->wait_for_events(2, 20s));
  EXPECT_EQ(calls().size(), c.ending ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ScreenshotShortcut,
    ::testing::Values(
        ScreenshotShortcutCase{"CapturedWhileHidden", false, ": >\"$2\"", "screenshot:captured", {"is_visible"},
                               {"show", "focus", "center"}},
        ScreenshotShortcutCase{"CapturedWhileShown", true, ": >\"$2\"", "screenshot:captured",
                               {"is_visible", "hide"}, {}},
        ScreenshotShortcutCase{"CancelledWhileHidden", false, "exit 1", "screenshot:error", {"is_visible"},
                               {"show", "focus", "center"}},
        ScreenshotShortcutCase{"CancelledWhileShown", true, "exit 1", "screenshot:error", {"is_visible", "hide"}, {}},
        ScreenshotShortcutCase{"NoToolWhileHidden", false, std::nullopt, "screenshot:error", {"is_visible"},
                               {"show", "focus", "center"}},
        ScreenshotShortcutCase{"NoToolWhileShown", true, std::nullopt, "screenshot:error", {"is_visible", "hide"},
                               {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvala::testing
