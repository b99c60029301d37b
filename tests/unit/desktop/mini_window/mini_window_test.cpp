/*
 * Tests the mini window helpers against a headless app: toggle_mini_window asks whether the window
 * is visible, then hides it or shows, focuses and centres it, creating it first when it is
 * missing. Each case records the window operations a single call makes, any diagnostic it prints,
 * and the window's settings. Failures of the visibility query or of window creation are injected
 * through the headless app.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "desktop/mini_window.hpp"
#include "shell/headless/headless_app.hpp"
#include "support/run_task.hpp"

namespace corvala::desktop {
namespace {

using testing::run_task;

using shell::HeadlessApp;

// Prefixes each operation with its window label, so an operation on another window shows up as a
// mismatch.
std::vector<std::string> ops_of(const HeadlessApp& app) {
  std::vector<std::string> ops;
  for (const auto& op : app.window_ops()) ops.push_back(op.label + ":" + op.op);
  return ops;
}

enum class Start { Absent, Hidden, Shown };

struct ToggleCase {
  const char* name;
  Start start;
  bool visibility_fails;
  bool creation_fails;
  std::vector<std::string> ops;  // window operations of one toggle
  bool visible_after;
  // Exact stderr text the toggle must print; empty when nothing may be printed.
  const char* diagnostic;
};

void PrintTo(const ToggleCase& c, std::ostream* os) { *os << c.name; }

class Toggle : public ::testing::TestWithParam<ToggleCase> {};

TEST_P(Toggle, FollowsTheWindowsState) {
  const auto& c = GetParam();
  HeadlessApp app;
  if (c.start != Start::Absent) {
    ASSERT_TRUE(run_task(create_mini_window(app)));
    if (c.start == Start::Shown) {
      ASSERT_TRUE(run_task(app.show_window(kMiniWindowLabel)));
    }
  }
  // Injected after setup, so only the toggle itself meets the failures.
  app.fail_visibility_query(c.visibility_fails);
  if (c.creation_fails) app.fail_window_creation("the display refused the window");
  const auto before = app.window_ops().size();

  ::testing::internal::CaptureStderr();
  run_task(toggle_mini_window(app));
  const std::string diagnostic = ::testing::internal::GetCapturedStderr();

  auto ops = ops_of(app);
  // Drops the setup's operations so only those of the toggle are compared.
  ops.erase(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(ops, c.ops);
  EXPECT_EQ(diagnostic, c.diagnostic);
  auto window = app.window(kMiniWindowLabel);
  // An absent window counts as not visible.
  EXPECT_EQ(window.has_value() && window->visible, c.visible_after);
}

// A newly created window is not centred again because its settings already centre it; a failed
// visibility question is taken as hidden, so even a shown window is shown again; a failed creation
// stops right after the create attempt.
INSTANTIATE_TEST_SUITE_P(
    Rules, Toggle,
    ::testing::Values(
        ToggleCase{"HiddenIsShownFocusedAndCentred", Start::Hidden, false, false,
                   {"corvala-mini:is_visible", "corvala-mini:show", "corvala-mini:focus", "corvala-mini:center"},
                   true, ""},
        ToggleCase{"ShownIsHidden", Start::Shown, false, false,
                   {"corvala-mini:is_visible", "corvala-mini:hide"}, false, ""},
        ToggleCase{"AbsentIsCreatedThenShownAndFocusedNotCentredAgain", Start::Absent, false, false,
                   {"corvala-mini:create", "corvala-mini:show", "corvala-mini:focus"}, true, ""},
        ToggleCase{"FailedVisibilityQuestionCountsAsHidden", Start::Shown, true, false,
                   {"corvala-mini:is_visible", "corvala-mini:show", "corvala-mini:focus", "corvala-mini:center"},
                   true, ""},
        ToggleCase{"FailedCreationIsReportedAndNothingShown", Start::Absent, false, true,
                   {"corvala-mini:create"}, false,
                   "[system] failed to create mini window: the display refused the window\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// get_mini_window answers with the label only once the window exists; the window starts hidden, so
// the first toggle must show it.
TEST(MiniWindow, IsCreatedHiddenAndCentredWithItsSettings) {
  HeadlessApp app;
  EXPECT_EQ(run_task(get_mini_window(app)), std::nullopt);
  ASSERT_TRUE(run_task(create_mini_window(app)));
  EXPECT_EQ(run_task(get_mini_window(app)), std::optional<std::string>("corvala-mini"));
  auto window = app.window(kMiniWindowLabel);
  ASSERT_TRUE(window);
  const auto& s = window->settings;
  EXPECT_EQ(s.page, "index.html?mini=1");
  EXPECT_EQ(s.title, "Corvala");
  EXPECT_EQ(s.width, 500);
  EXPECT_EQ(s.height, 400);
  EXPECT_EQ(s.min_width, 380);
  EXPECT_EQ(s.min_height, 280);
  EXPECT_TRUE(s.resizable);
  EXPECT_TRUE(s.decorations);
  EXPECT_TRUE(s.centered);
  EXPECT_FALSE(s.visible);
  EXPECT_FALSE(window->visible);
}

// A second create finds the window, returns true without asking for another creation and leaves it
// visible.
TEST(MiniWindow, CreatingItAgainChangesNothing) {
  HeadlessApp app;
  ASSERT_TRUE(run_task(create_mini_window(app)));
  ASSERT_TRUE(run_task(app.show_window(kMiniWindowLabel)));
  const auto before = app.window_ops().size();
  EXPECT_TRUE(run_task(create_mini_window(app)));
  EXPECT_EQ(app.window_ops().size(), before) << "no second creation was asked for";
  EXPECT_TRUE(app.window(kMiniWindowLabel)->visible);
}

// A failure is not remembered: each toggle tries creation again and prints again, and once
// creation works the toggle creates and shows the window.
TEST(MiniWindow, FailedCreationIsReportedOnEveryTryAndTheNextTryCanSucceed) {
  HeadlessApp app;
  app.fail_window_creation("no display");
  ::testing::internal::CaptureStderr();
  run_task(toggle_mini_window(app));
  run_task(toggle_mini_window(app));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[system] failed to create mini window: no display\n"
            "[system] failed to create mini window: no display\n");
  EXPECT_FALSE(app.window(kMiniWindowLabel));

  app.fail_window_creation(std::nullopt);
  run_task(toggle_mini_window(app));
  ASSERT_TRUE(app.window(kMiniWindowLabel));
  EXPECT_TRUE(app.window(kMiniWindowLabel)->visible);
}

// A closed window is created again, then shown and focused, with no visibility query and no
// centring call.
TEST(MiniWindow, ClosedByTheUserIsCreatedAgainByTheNextToggle) {
  HeadlessApp app;
  ASSERT_TRUE(run_task(create_mini_window(app)));
  run_task(toggle_mini_window(app));
  app.close_window(kMiniWindowLabel);
  const auto before = app.window_ops().size();
  run_task(toggle_mini_window(app));
  auto ops = ops_of(app);
  ops.erase(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(ops, (std::vector<std::string>{"corvala-mini:create", "corvala-mini:show", "corvala-mini:focus"}));
  EXPECT_TRUE(app.window(kMiniWindowLabel)->visible);
}

}  // namespace
}  // namespace corvala::desktop
