/*
 * Tests the X11 pasteboard reader and the clipboard monitor command against a SelectionOwner,
 * which holds CLIPBOARD on its own connection. The parametrised reader cases combine an offer with
 * a byte limit and check whether a list comes back, how many items it has and the first item's
 * text. Each case reads twice, so a refused transfer must not spoil the next one. The command
 * tests drive toggle_clipboard_monitor through a headless test app and check the events it
 * records. They also check the monitor's running state and what it prints when it cannot open the
 * clipboard.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/linux/x11_pasteboard.hpp"
#include "selection_owner.hpp"
#include "support/eventually.hpp"
#include "support/test_app.hpp"
#include "desktop/clipboard/clipboard_monitor.hpp"

namespace corvala {
namespace {

using corvala::testing::eventually;
using testing::SelectionOffer;
using testing::SelectionOwner;

// Filler text of a given size, e.g. bytes(3) is "xxx" and bytes(2, 'i') is "ii".
std::string bytes(std::size_t n, char c = 'x') { return std::string(n, c); }

struct ReadCase {
  const char* name;
  std::optional<SelectionOffer> offer;  // none: nobody owns the selection
  // Byte limit handed to open_x11_pasteboard. AtTheLimit shows 100 bytes pass a limit of 100, and
  // OverTheLimit shows 101 bytes still give one item but with no text.
  std::size_t limit;
  std::optional<std::size_t> items;     // none: no list at all
  std::optional<std::string> text;      // of the first item
};

// Lets gtest print only the case name instead of the offered bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class X11Read : public ::testing::TestWithParam<ReadCase> {};

TEST_P(X11Read, GivesTheOwnersUtf8Text) {
  const auto& c = GetParam();
  SelectionOwner owner;
  // The owner takes the selection before the pasteboard is opened; with no offer the selection
  // stays unowned and NoOwner expects an empty list rather than no list.
  if (c.offer) owner.own(*c.offer);
  auto board = platform::open_x11_pasteboard({c.limit});
  ASSERT_TRUE(board);
  // Twice: a transfer that was refused must leave both sides ready for the next.
  for (int round = 0; round < 2; ++round) {
    auto items = board->items();
    ASSERT_EQ(items.has_value(), c.items.has_value()) << "round " << round;
    // continue, not return, so the second round still runs.
    if (!items) continue;
    ASSERT_EQ(items->size(), *c.items);
    if (items->empty()) continue;
    EXPECT_EQ(items->front().plain_text, c.text) << "round " << round;
  }
}

// In Incremental, 3000 bytes go out as 700-byte chunks (four of 700 and one of 200) and pass a
// limit of 4999, while the same transfer fails a limit of 1000. IllFormedUtf8 expects the 0xFF
// byte to come back as the three-byte UTF-8 replacement character.
INSTANTIATE_TEST_SUITE_P(
    Clipboard, X11Read,
    ::testing::Values(
        ReadCase{"NoOwner", std::nullopt, 100, 0, std::nullopt},
        ReadCase{"Text", SelectionOffer{bytes(60)}, 100, 1, bytes(60)},
        ReadCase{"AtTheLimit", SelectionOffer{bytes(100)}, 100, 1, bytes(100)},
        ReadCase{"OverTheLimit", SelectionOffer{bytes(101)}, 100, 1, std::nullopt},
        ReadCase{"NoUtf8Target", SelectionOffer{bytes(60), false}, 100, 1, std::nullopt},
        ReadCase{"Incremental", SelectionOffer{bytes(3000, 'i'), true, 700}, 4999, 1, bytes(3000, 'i')},
        ReadCase{"IncrementalOverTheLimit", SelectionOffer{bytes(3000), true, 700}, 1000, 1, std::nullopt},
        ReadCase{"IllFormedUtf8", SelectionOffer{"a\xFF" "b"}, 100, 1, "a\xEF\xBF\xBD" "b"}),
    [](const auto& info) { return std::string(info.param.name); });

// The argument object of toggle_clipboard_monitor, e.g. {"enabled": true}.
json::Value enabled(bool on) { return json::Value{{"enabled", on}}; }

// The monitor that the test app's command starts and stops.
desktop::ClipboardMonitor& monitor_of(const shell::HeadlessApp& app) {
  return **app.state<desktop::ClipboardMonitor>("monitor", "toggle_clipboard_monitor");
}

// The text is owned before the app exists, so the monitor must report what is already there when
// it starts.
TEST(ClipboardCommand, OffersTheTextOwnedAtLaunchAndTogglesWithoutSecondLoop) {
  SelectionOwner owner;
  const std::string text = "copied before launch: " + bytes(40);
  owner.own({text});
  auto app = testing::make_app();

  auto first = testing::call(app, "toggle_clipboard_monitor", enabled(true));
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_TRUE(first.value.is_null());
  ASSERT_TRUE(app->wait_for_events(1, std::chrono::seconds(10)));
  // Enabling a monitor that is already running still answers ok with null.
  auto again = testing::call(app, "toggle_clipboard_monitor", enabled(true));
  ASSERT_TRUE(again.ok);
  EXPECT_TRUE(again.value.is_null());
  auto off = testing::call(app, "toggle_clipboard_monitor", enabled(false));
  ASSERT_TRUE(off.ok);
  EXPECT_TRUE(off.value.is_null());
  EXPECT_FALSE(monitor_of(*app).running());

  auto events = app->events();
  // Across both enables exactly one event was recorded.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "clipboard:new-text");
  EXPECT_EQ(events[0].payload, json::Record(text));
}

TEST(ClipboardCommand, WithoutADisplayPrintsTheReasonAndALaterStartTriesAgain) {
  SelectionOwner owner;
  const std::string text = "a text for the second start: " + bytes(40);
  owner.own({text});
  // Saved so DISPLAY can be restored for the second start.
  std::string display = std::getenv("DISPLAY");
  auto app = testing::make_app();

  ::unsetenv("DISPLAY");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(testing::call(app, "toggle_clipboard_monitor", enabled(true)).ok);
  // The command answers ok at once, and the failed open only shows as the monitor no longer
  // running.
  ASSERT_TRUE(eventually([&] { return !monitor_of(*app).running(); }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[clipboard] failed to open: The selected clipboard is not supported with the current system "
            "configuration.\n");

  ::setenv("DISPLAY", display.c_str(), 1);
  // With DISPLAY back, the same command starts the monitor again, and this time it reads the
  // owner's text.
  ASSERT_TRUE(testing::call(app, "toggle_clipboard_monitor", enabled(true)).ok);
  ASSERT_TRUE(app->wait_for_events(1, std::chrono::seconds(10)));
  EXPECT_EQ(app->events()[0].payload, json::Record(text));
  monitor_of(*app).stop();
}

}  // namespace
}  // namespace corvala
