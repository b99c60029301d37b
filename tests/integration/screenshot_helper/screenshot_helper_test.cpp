/*
 * Runs the screen-capture helper script as a child process on the test's X display and checks what
 * it leaves behind. A dragged selection must become a PNG of exactly the dragged size. A selection
 * ended by a signal must leave no file and give up the pointer. A missing display or a bad command
 * line must fail. The fixture gives the helper a private work folder as TMPDIR and opens its own X
 * connection. It spots the helper's selection by failing to grab the pointer, and it injects the
 * drag through XTEST. Any helper still running at the end of a test is killed and reaped in
 * TearDown.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"

// The child's environment is built from this one, so the helper inherits everything except the
// overridden TMPDIR and, on request, DISPLAY.
extern char** environ;

namespace corvala::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// CORVALA_SOURCE_DIR is supplied as a build-time definition, so the helper is run from the source
// tree.
const fs::path kHelper = fs::path(CORVALA_SOURCE_DIR) / "packaging/linux/screencapture";

class Helper : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array
    // rather than a string literal.
    char pattern[] = "/tmp/corvala-helper-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    work_ = root_ / "work";
    // The tests require this folder to be empty again after the helper ends, which shows the
    // helper removed its own temporary files.
    fs::create_directories(work_);
    // A null name means the DISPLAY variable is used; without a reachable X server, every test
    // stops here.
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "no X display";
    // The selection grabs the whole server; an impervious client can still
    // drive the pointer through XTEST.
    XTestGrabControl(display_, True);
  }

  void TearDown() override {
    // A pid above zero means the helper was never reaped, for example after a timeout or a failed
    // assertion, so it is killed and waited for.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (display_) XCloseDisplay(display_);
    std::error_code ignored;
    // The error_code overload keeps a cleanup failure from throwing out of TearDown.
    fs::remove_all(root_, ignored);
  }

  // Starts the helper with TMPDIR pointing at work_; `display` false unsets DISPLAY.
  void start(std::vector<std::string> arguments, bool display = true) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      // `rfind(prefix, 0) == 0` is a prefix test. Dropping any inherited TMPDIR leaves the entry
      // added below as the only one.
      if (entry.rfind("TMPDIR=", 0) == 0 || (!display && entry.rfind("DISPLAY=", 0) == 0)) continue;
      env.push_back(entry);
    }
    env.push_back("TMPDIR=" + work_.string());
    // The helper's own path becomes argv[0].
    arguments.insert(arguments.begin(), kHelper.string());
    std::vector<char*> argv, envp;
    // The char pointers point into `arguments` and `env`, so both vectors must stay unchanged
    // until posix_spawn has returned.
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn returns an error number rather than setting errno; zero means the child was
    // created and pid_ is filled in.
    ASSERT_EQ(::posix_spawn(&pid_, kHelper.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  }

  // The helper's wait status once it has ended, polled for up to 30 s.
  std::optional<int> wait_for_exit() {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      // WNOHANG makes waitpid return 0 while the child runs. Resetting pid_ once the child is
      // reaped stops TearDown from killing or waiting on it again.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  bool pointer_grabbed_by_another() {
    // This client tries to grab the pointer on the root window. Success means no one else holds
    // it, so the grab is released at once. AlreadyGrabbed or GrabFrozen mean another client holds
    // it; any other result counts as not grabbed.
    const int result = XGrabPointer(display_, DefaultRootWindow(display_), False, 0, GrabModeAsync, GrabModeAsync,
                                    None, None, CurrentTime);
    if (result == GrabSuccess) {
      XUngrabPointer(display_, CurrentTime);
      // The flush makes sure the ungrab reaches the server before the helper tries its own grab.
      XSync(display_, False);
      return false;
    }
    return result == AlreadyGrabbed || result == GrabFrozen;
  }

  // Waits until the helper holds the pointer, i.e. the user may select.
  bool wait_for_selection() {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      if (pointer_grabbed_by_another()) return true;
      int status = 0;
      // If the helper exits before it ever grabs the pointer, this returns false at once instead
      // of waiting out the 30 s.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Press at the start point, move through the midpoint, then release at the end point. For
  // (100,100)→(300,250) the midpoint is (200,175), and the selected region is 200×150.
  void drag(int x0, int y0, int x1, int y1) {
    XTestFakeMotionEvent(display_, -1, x0, y0, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeMotionEvent(display_, -1, (x0 + x1) / 2, (y0 + y1) / 2, CurrentTime);
    XTestFakeMotionEvent(display_, -1, x1, y1, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }

  std::vector<std::string> work_left() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_)) names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path root_;
  fs::path work_;
  Display* display_ = nullptr;
  pid_t pid_ = -1;
};

// Reads four bytes at `at` as an unsigned big-endian number; for example, bytes 00 00 00 C8 give
// 200. `at()` throws std::out_of_range if the string is too short.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return v;
}

TEST_F(Helper, DraggedRegionIsWrittenAsAPng) {
  const fs::path out = root_ / "shot.png";
  start({"-i", out.string()});
  ASSERT_TRUE(wait_for_selection());
  drag(100, 100, 300, 250);
  auto status = wait_for_exit();
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

  const std::string png = corvala::testing::read_file(out);
  // 24 bytes cover the signature (8), the IHDR length (4), its type (4) and the width and height
  // (4 each) read below.
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(big_endian(png, 16), 200u) << "width";
  EXPECT_EQ(big_endian(png, 20), 150u) << "height";
  EXPECT_TRUE(work_left().empty());
}

TEST_F(Helper, EndedWhileSelectingExitsWithFailureAndLeavesNothing) {
  const fs::path out = root_ / "shot.png";
  start({"-i", out.string()});
  ASSERT_TRUE(wait_for_selection());
  // SIGTERM arrives while the helper is still waiting for a drag.
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  auto status = wait_for_exit();
  ASSERT_TRUE(status);
  EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(work_left().empty());
  // A successful grab by this test shows that the helper's pointer grab ended with it.
  EXPECT_FALSE(pointer_grabbed_by_another()) << "the selection was given up";
}

TEST_F(Helper, FailuresExitNonZeroWithoutAFile) {
  const fs::path out = root_ / "shot.png";
  start({"-i", out.string()}, /*display=*/false);
  auto status = wait_for_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << *status;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(work_left().empty());

  // The first helper was already reaped by wait_for_exit, so pid_ can be reused. Here the output
  // path is given without -i.
  start({out.string()});
  status = wait_for_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 64) << "usage";
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace corvala::testing
