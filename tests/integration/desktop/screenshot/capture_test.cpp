/*
 * Tests trigger_screenshot end to end with a scripted screencapture from the FakeScreencapture
 * fixture. In each case the test installs a script body, triggers a capture and waits for the
 * single resulting event. It then checks the event's name and payload, the stderr line and the
 * arguments the tool got. It also checks whether the output file stays in the temporary folder.
 * Two further tests cover a temporary folder whose path is not UTF-8 and processes that the tool
 * leaves running.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <optional>
#include <regex>

#include "fake_screencapture.hpp"
#include "support/eventually.hpp"
#include "support/test_app.hpp"

namespace corvala::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A 1x1 RGB picture.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02"
    "\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\x78\xe0\x20\x00\x00\x03\x34\x01"
    "\x31\xff\x23\x63\x0c\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    69);
// The data URL that the RealPicture case expects as its payload after the script copies kPng to
// the output path.
const char* const kPngUrl =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGN44CAAAAM0ATH/I2MMAAAAAElFTkSuQmCC";

struct CaptureCase {
  const char* name;
  std::optional<std::string> tool;  // the fake's body; none: no screencapture on PATH
  const char* event;
  std::string payload;  // JSON of the event's payload
  bool file_left;       // the capture's file stays in the temporary folder
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class Capture : public FakeScreencapture, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(Capture, EndsWithOneEventAndTheFileRules) {
  const auto& c = GetParam();
  // Only cases with a tool write kPng to root_/picture.png, and only RealPicture reads it.
  if (c.tool) {
    std::ofstream(root_ / "picture.png", std::ios::binary) << kPng;
    std::string body = *c.tool;
    // Replaces every PICTURE marker in the body with that file's path; 7 is the marker's length.
    for (auto at = body.find("PICTURE"); at != std::string::npos; at = body.find("PICTURE"))
      body.replace(at, 7, (root_ / "picture.png").string());
    install(body);
  }
  ::testing::internal::CaptureStderr();
  // The command answers null at once, and the outcome arrives later as an event.
  auto answer = call(app_, "trigger_screenshot", json::Value::object());
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_TRUE(answer.value.is_null());
  ASSERT_TRUE(app_->wait_for_events(1, 20s));
  const std::string diagnostic = ::testing::internal::GetCapturedStderr();

  auto events = app_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, c.event);
  EXPECT_EQ(events[0].payload.dump(), c.payload);
  // On an error the single stderr line repeats the payload string after a fixed prefix; a capture
  // that succeeds prints nothing.
  if (std::string(c.event) == "screenshot:error") {
    EXPECT_EQ(diagnostic, "[screenshot] capture failed: " + events[0].payload.get<std::string>() + "\n");
  } else {
    EXPECT_EQ(diagnostic, "");
  }

  auto runs = calls();
  // MissingProgram: nothing ran and no file was created.
  if (!c.tool) {
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(leftovers().empty());
    return;
  }
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].size(), 2u);
  EXPECT_EQ(runs[0][0], "-i");
  const fs::path path = runs[0][1];
  EXPECT_EQ(path.parent_path(), tmp_);
  // The output name carries this process's id and a positive counter with no leading zero, e.g.
  // corvala_screenshot_4242_1.png.
  EXPECT_TRUE(std::regex_match(path.filename().string(),
                               std::regex("corvala_screenshot_" + std::to_string(::getpid()) + "_[1-9][0-9]*\\.png")))
      << path;
  // Only UnreadablePictureIsLeftInPlace expects a leftover: its script makes the output path a
  // directory, so reading it fails and the path stays in place.
  if (c.file_left) {
    EXPECT_EQ(leftovers(), std::vector<std::string>{path.filename().string()});
  } else {
    EXPECT_TRUE(leftovers().empty());
  }
}

// The printf cases write part of a file before ending with status 3 or killing their own shell
// ($$); both expect "screenshot cancelled" and no leftover. In EmptyPicture, ": >$2" creates an
// empty file, which gives a data URL with no base64 after the comma.
INSTANTIATE_TEST_SUITE_P(
    Paths, Capture,
    ::testing::Values(
        CaptureCase{"MissingProgram", std::nullopt, "screenshot:error",
                    R"j("screencapture failed: No such file or directory (os error 2)")j", false},
        CaptureCase{"NonZeroExitIsCancelledAndDeletesThePicture", "/usr/bin/printf part >\"$2\"; exit 3",
                    "screenshot:error", R"("screenshot cancelled")", false},
        CaptureCase{"EndBySignalIsCancelled", "/usr/bin/printf part >\"$2\"; kill -KILL $$", "screenshot:error",
                    R"("screenshot cancelled")", false},
        CaptureCase{"SuccessWithoutAFile", "exit 0", "screenshot:error",
                    R"j("failed to open screenshot: No such file or directory (os error 2)")j", false},
        CaptureCase{"UnreadablePictureIsLeftInPlace", "/usr/bin/mkdir \"$2\"", "screenshot:error",
                    R"j("failed to read screenshot: Is a directory (os error 21)")j", true},
        CaptureCase{"EmptyPicture", ": >\"$2\"", "screenshot:captured", R"({"data":"data:image/png;base64,"})",
                    false},
        CaptureCase{"RealPicture", "/usr/bin/cat 'PICTURE' >\"$2\"", "screenshot:captured",
                    std::string(R"({"data":")") + kPngUrl + R"("})", false}),
    [](const auto& info) { return std::string(info.param.name); });

using CaptureFolder = FakeScreencapture;

TEST_F(CaptureFolder, APathThatIsNotUtf8IsPassedAsTheNullDevice) {
  install("exit 0");
  // The 0xFF byte makes the directory name invalid UTF-8; the tool is expected to get /dev/null as
  // its output path.
  use_temporary_directory(root_ / "not-utf8-\xff");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(call(app_, "trigger_screenshot", json::Value::object()).ok);
  ASSERT_TRUE(app_->wait_for_events(1, 20s));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{{"-i", "/dev/null"}}));
  EXPECT_EQ(app_->events()[0].payload.dump(),
            R"j("failed to open screenshot: No such file or directory (os error 2)")j");
}

// A tool that leaves a process of its own running (here a background job of
// the script): it is ended once the tool has, on a success as on a failure.
TEST_F(CaptureFolder, WhatTheToolStartedEndsWithIt) {
  // The app and its event list persist across both rounds, so the awaited event count grows by one
  // each time.
  std::size_t runs = 0;
  for (const char* status : {"0", "3"}) {
    const fs::path left = root_ / (std::string("left-") + status);
    // The script starts a 60-second sleep in the background, writes its pid to left-<status> and
    // exits with that status.
    install("/usr/bin/sleep 60 & echo $! >'" + left.string() + "'; exit " + status);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(call(app_, "trigger_screenshot", json::Value::object()).ok);
    ASSERT_TRUE(app_->wait_for_events(++runs, 20s));
    ::testing::internal::GetCapturedStderr();
    pid_t pid = 0;
    std::ifstream(left) >> pid;
    ASSERT_GT(pid, 0);
    // kill with signal 0 only probes the pid, and ESRCH means no such process exists any more.
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 10s)) << "exit " << status;
    ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace corvala::testing
