/*
 * Drives ClipboardMonitor against a scripted clipboard polled every millisecond and checks which
 * texts reach the headless app as clipboard events. A test sets the clipboard content, then waits
 * on the scripted clipboard's read counters instead of sleeping, so each check runs only after the
 * loop has read the new content and emitted for it. Teardown stops the monitor and expects every
 * opened pasteboard to be closed. The cases cover the size bounds, repeated texts, missing item
 * lists, and starting, stopping and restarting the loop.
 */
#include <gtest/gtest.h>

#include <thread>

#include "scripted_pasteboard.hpp"
#include "support/eventually.hpp"
#include "support/test_app.hpp"
#include "desktop/clipboard/clipboard_monitor.hpp"

namespace corvala::desktop {
namespace {

using corvala::testing::eventually;
using platform::PasteboardItem;
using testing::Items;
using testing::ScriptedClipboard;
using testing::text_items;

std::string bytes(std::size_t n) { return std::string(n, 'x'); }

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Gathers the payload of every event in order and flags any event not named kClipboardEvent, so
// tests compare the exact sequence of offered texts, duplicates included.
std::vector<std::string> offered(const shell::HeadlessApp& app) {
  std::vector<std::string> out;
  for (const auto& e : app.events()) {
    EXPECT_EQ(e.name, kClipboardEvent);
    out.push_back(e.payload.get<std::string>());
  }
  return out;
}

class ClipboardMonitorTest : public ::testing::Test {
 protected:
  ClipboardMonitorTest() : monitor_({std::chrono::milliseconds(1), clipboard_.opener()}) {}

  // Stopping first lets the loop drop its pasteboard; the wait then fails the test if any
  // pasteboard is still open.
  ~ClipboardMonitorTest() override {
    monitor_.stop();
    EXPECT_TRUE(clipboard_.wait_all_closed());
  }

  // Declared before monitor_ because members are initialised in declaration order and the
  // monitor's constructor takes clipboard_.opener().
  ScriptedClipboard clipboard_;
  ClipboardMonitor monitor_;
  std::shared_ptr<shell::HeadlessApp> app_ = testing::make_app();
};

struct Sequence {
  const char* name;
  std::vector<Items> copies;  // clipboard contents, one after the other
  std::vector<std::string> offered;
};

void PrintTo(const Sequence& s, std::ostream* out) { *out << s.name; }

// Both are 62 bytes, inside the bounds, and differ in their first byte, so they never count as the
// same text.
const std::string kA = "A:" + bytes(60);
const std::string kB = "B:" + bytes(60);

class OfferedTexts : public ClipboardMonitorTest, public ::testing::WithParamInterface<Sequence> {};

// Each copy is followed by two reads so the loop has seen it before the next copy replaces it; a
// copy replaced before any read would leave no trace.
TEST_P(OfferedTexts, FollowTheBoundsAndTheLastText) {
  monitor_.start(app_);
  for (const auto& copy : GetParam().copies) {
    clipboard_.set(copy);
    ASSERT_TRUE(clipboard_.wait_two_reads());
  }
  EXPECT_EQ(offered(*app_), GetParam().offered);
}

// Texts of 51 through 4999 bytes are offered, 50 and 5000 are not; 17 three-byte characters make
// 51 bytes, just over the lower bound. A text equal to the last one offered is skipped even with a
// short or oversized text in between, but not after another offered text.
INSTANTIATE_TEST_SUITE_P(
    Clipboard, OfferedTexts,
    ::testing::Values(
        Sequence{"Bytes50", {text_items(bytes(50))}, {}},
        Sequence{"Bytes51", {text_items(bytes(51))}, {bytes(51)}},
        Sequence{"Bytes4999", {text_items(bytes(4999))}, {bytes(4999)}},
        Sequence{"Bytes5000", {text_items(bytes(5000))}, {}},
        Sequence{"Empty", {text_items("")}, {}},
        // 17 characters of three bytes each: the bound counts bytes.
        Sequence{"ThreeByteChars", {text_items(repeated("\xE2\x82\xAC", 17))}, {repeated("\xE2\x82\xAC", 17)}},
        Sequence{"SameTextTwice", {text_items(kA), text_items(bytes(10)), text_items(kA)}, {kA}},
        Sequence{"OutOfBoundsBetween", {text_items(kA), text_items(bytes(5000)), text_items(kA)}, {kA}},
        Sequence{"OtherTextBetween", {text_items(kA), text_items(kB), text_items(kA)}, {kA, kB, kA}},
        Sequence{"NoItemList", {Items(std::nullopt), text_items(kA)}, {kA}},
        Sequence{"FirstItemWithText",
                 {std::vector{PasteboardItem{}, PasteboardItem{kA}, PasteboardItem{kB}}},
                 {kA}},
        Sequence{"NoItemWithText", {std::vector{PasteboardItem{}, PasteboardItem{}}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClipboardMonitorTest, OffersTheTextAlreadyThereAtStart) {
  clipboard_.set_text(kA);
  monitor_.start(app_);
  ASSERT_TRUE(app_->wait_for_events(1, std::chrono::seconds(10)));
  EXPECT_EQ(offered(*app_), std::vector{kA});
}

// The second start must open no pasteboard: attempts stays at 1 across both starts and the one
// text is offered once.
TEST_F(ClipboardMonitorTest, AStartWhileRunningStartsNothing) {
  monitor_.start(app_);
  ASSERT_TRUE(clipboard_.wait_two_reads());
  monitor_.start(app_);
  ASSERT_TRUE(clipboard_.wait_two_reads());
  clipboard_.set_text(kA);
  ASSERT_TRUE(clipboard_.wait_two_reads());
  EXPECT_EQ(clipboard_.attempts(), 1u);
  EXPECT_EQ(offered(*app_), std::vector{kA});
}

// After a stop the remembered text is forgotten, so the restarted loop offers kA again although it
// has not changed.
TEST_F(ClipboardMonitorTest, AStopEndsTheLoopAndANewStartOffersTheCurrentTextAgain) {
  clipboard_.set_text(kA);
  monitor_.start(app_);
  ASSERT_TRUE(app_->wait_for_events(1, std::chrono::seconds(10)));
  monitor_.stop();
  ASSERT_TRUE(clipboard_.wait_all_closed());
  EXPECT_FALSE(monitor_.running());
  monitor_.start(app_);
  ASSERT_TRUE(app_->wait_for_events(2, std::chrono::seconds(10)));
  EXPECT_EQ(offered(*app_), (std::vector{kA, kA}));
}

// The stop is not awaited, so the first loop may still be running when the second start sets the
// running flag again.
TEST_F(ClipboardMonitorTest, AStopAtOnceFollowedByAStartLeavesOneLoop) {
  clipboard_.set_text(kA);
  monitor_.start(app_);
  ASSERT_TRUE(app_->wait_for_events(1, std::chrono::seconds(10)));
  monitor_.stop();
  monitor_.start(app_);
  // The old loop ends although the flag is set again: only the new one stays.
  ASSERT_TRUE(clipboard_.wait([](auto, auto opened, auto open_now) { return opened == 2 && open_now == 1; }));
  ASSERT_TRUE(app_->wait_for_events(2, std::chrono::seconds(10)));
  clipboard_.set_text(kB);
  ASSERT_TRUE(clipboard_.wait_two_reads());
  // The extra pair of reads gives a stray second loop time to offer kB twice, which the expected
  // list would catch.
  ASSERT_TRUE(clipboard_.wait_two_reads());
  EXPECT_EQ(offered(*app_), (std::vector{kA, kA, kB}));
}

// refuse_open makes the opener return null; the monitor must print the reason, fall back to not
// running and emit nothing, and the second start must make a fresh open attempt.
TEST_F(ClipboardMonitorTest, NoPasteboardPrintsTheReasonClearsTheFlagAndALaterStartTriesAgain) {
  clipboard_.refuse_open(true);
  clipboard_.set_text(kA);
  ::testing::internal::CaptureStderr();
  monitor_.start(app_);
  ASSERT_TRUE(eventually([&] { return !monitor_.running(); }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[clipboard] failed to open: The selected clipboard is not supported with the current system "
            "configuration.\n");
  EXPECT_TRUE(app_->events().empty());

  clipboard_.refuse_open(false);
  monitor_.start(app_);
  ASSERT_TRUE(app_->wait_for_events(1, std::chrono::seconds(10)));
  EXPECT_EQ(clipboard_.attempts(), 2u);
  EXPECT_EQ(offered(*app_), std::vector{kA});
}

}  // namespace
}  // namespace corvala::desktop
