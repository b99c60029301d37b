/*
 * Checks how global shortcut events reach the mini window: handle_global_shortcut toggles it only
 * on a press of the first shortcut, and queue_global_shortcut feeds events through a queue that
 * finishes one toggle before starting the next. Each test builds a headless app, creates the mini
 * window, and compares the window operations recorded after that point; no app events are
 * expected.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "desktop/global_shortcut.hpp"
#include "desktop/mini_window.hpp"
#include "shell/headless/headless_app.hpp"
#include "runtime/runtime.hpp"
#include "support/eventually.hpp"
#include "support/run_task.hpp"

namespace corvala::desktop {
namespace {

using shell::ShortcutState;
using testing::run_task;

// Parses the shortcut text and fails the test when it is not a valid shortcut.
shell::Shortcut shortcut(const char* text) {
  auto parsed = shell::parse_shortcut(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

std::vector<std::string> ops_after(const shell::HeadlessApp& app, std::size_t before) {
  std::vector<std::string> ops;
  auto all = app.window_ops();
  for (std::size_t i = before; i < all.size(); ++i) ops.push_back(all[i].op);
  return ops;
}

// Captures need a child process; they are shown with the integration tests.
struct ShortcutCase {
  const char* name;
  const char* shortcut;
  ShortcutState state;
  std::vector<std::string> ops;
};

void PrintTo(const ShortcutCase& c, std::ostream* os) { *os << c.name; }

class HandleShortcut : public ::testing::TestWithParam<ShortcutCase> {};

// Releases and any shortcut other than the first, down to a missing or extra modifier, must leave
// the window untouched; a press of the first gives a full toggle from hidden.
TEST_P(HandleShortcut, TogglesOnlyOnAPressOfTheFirstShortcut) {
  const auto& c = GetParam();
  auto app = std::make_shared<shell::HeadlessApp>();
  ASSERT_TRUE(run_task(create_mini_window(*app)));
  const auto before = app->window_ops().size();
  run_task(handle_global_shortcut(app, shortcut(c.shortcut), c.state));
  EXPECT_EQ(ops_after(*app, before), c.ops);
  EXPECT_TRUE(app->events().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Events, HandleShortcut,
    ::testing::Values(
        ShortcutCase{"PressOfTheFirstToggles", "CmdOrCtrl+Shift+O", ShortcutState::Pressed,
                     {"is_visible", "show", "focus", "center"}},
        ShortcutCase{"ReleaseOfTheFirstDoesNothing", "CmdOrCtrl+Shift+O", ShortcutState::Released, {}},
        ShortcutCase{"ReleaseOfTheSecondDoesNothing", "CmdOrCtrl+Shift+S", ShortcutState::Released, {}},
        ShortcutCase{"OtherKeyDoesNothing", "CmdOrCtrl+Shift+P", ShortcutState::Pressed, {}},
        ShortcutCase{"OtherModifiersDoNothing", "CmdOrCtrl+O", ShortcutState::Pressed, {}},
        ShortcutCase{"ExtraModifierDoesNothing", "Control+Alt+Shift+O", ShortcutState::Pressed, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Control+Shift+O is expected to count as the first shortcut; the release between the presses must
// not toggle, so the second press hides what the first showed.
TEST(HandleShortcut, TwoPressesShowThenHide) {
  auto app = std::make_shared<shell::HeadlessApp>();
  ASSERT_TRUE(run_task(create_mini_window(*app)));
  const auto press = shortcut("Control+Shift+O");
  run_task(handle_global_shortcut(app, press, ShortcutState::Pressed));
  run_task(handle_global_shortcut(app, press, ShortcutState::Released));
  EXPECT_TRUE(app->window(kMiniWindowLabel)->visible);
  run_task(handle_global_shortcut(app, press, ShortcutState::Pressed));
  EXPECT_FALSE(app->window(kMiniWindowLabel)->visible);
}

// A window that takes its time to say whether it is visible: a toggle waits
// on the question while the next press may already be queued.
class SlowToAnswer : public shell::HeadlessApp {
 public:
  // The 20 ms delay keeps a toggle suspended on the visibility question long enough for the later
  // queued events to be waiting.
  Task<std::expected<bool, std::string>> is_window_visible(std::string label) override {
    co_await runtime::sleep(std::chrono::milliseconds(20));
    co_return co_await HeadlessApp::is_window_visible(std::move(label));
  }
};

// If two toggles overlapped, both would read the window as hidden and show it twice; handled in
// turn, the three presses give show, hide, show and the releases add nothing.
TEST(QueueShortcut, PressesAreHandledOneAtATimeInTheOrderTheyCame) {
  auto app = std::make_shared<SlowToAnswer>();
  ASSERT_TRUE(run_task(create_mini_window(*app)));
  const auto before = app->window_ops().size();
  const auto press = shortcut("Control+Shift+O");
  for (int i = 0; i < 3; ++i) {
    queue_global_shortcut(app, press, ShortcutState::Pressed);
    queue_global_shortcut(app, press, ShortcutState::Released);
  }
  const std::vector<std::string> expected{"is_visible", "show", "focus", "center", "is_visible",
                                          "hide",       "is_visible", "show", "focus", "center"};
  // Waits for at least the expected count so a slow run is not cut short; the exact comparison
  // then also catches extra operations already recorded.
  EXPECT_TRUE(testing::eventually([&] { return app->window_ops().size() >= before + expected.size(); }));
  EXPECT_EQ(ops_after(*app, before), expected);
  EXPECT_TRUE(app->window(kMiniWindowLabel)->visible);
}

}  // namespace
}  // namespace corvala::desktop
