#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/files.hpp"

extern char** environ;

namespace corvala::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kHelper = fs::path(CORVALA_SOURCE_DIR) / "packaging/linux/screencapture";

class Helper : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvala-helper-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    work_ = root_ / "work";
    fs::create_directories(work_);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "no X display";
    // The test drives the pointer through XTEST even while another client
    // holds the whole server, so a tool that grabs it fails the test instead
    // of stopping it.
    XTestGrabControl(display_, True);
  }

  void TearDown() override {
    if (pid_ > 0) {
      // The whole group: a selection tool left running would hold the pointer for the next test.
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (display_) XCloseDisplay(display_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Starts the helper with TMPDIR pointing at work_; `display` false unsets DISPLAY.
  void start(std::vector<std::string> arguments, bool display = true) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (entry.rfind("TMPDIR=", 0) == 0 || (!display && entry.rfind("DISPLAY=", 0) == 0)) continue;
      env.push_back(entry);
    }
    env.push_back("TMPDIR=" + work_.string());
    arguments.insert(arguments.begin(), kHelper.string());
    std::vector<char*> argv, envp;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attrs;
    posix_spawnattr_init(&attrs);
    posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attrs, 0);
    const int spawned = ::posix_spawn(&pid_, kHelper.c_str(), nullptr, &attrs, argv.data(), envp.data());
    posix_spawnattr_destroy(&attrs);
    ASSERT_EQ(spawned, 0);
  }

  // The helper's wait status once it has ended, polled for up to 30 s.
  std::optional<int> wait_for_exit() {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  bool pointer_grabbed_by_another() {
    const int result = XGrabPointer(display_, DefaultRootWindow(display_), False, 0, GrabModeAsync, GrabModeAsync,
                                    None, None, CurrentTime);
    if (result == GrabSuccess) {
      XUngrabPointer(display_, CurrentTime);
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
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The selection tool reads the pointer's position once per frame of its
  // own, so each step waits until the tool has seen the last one: the press
  // is given a pause to be taken at the starting point, and the release waits
  // until the rectangle drawn on the screen reaches the end point.
  void drag(int x0, int y0, int x1, int y1) {
    XTestFakeMotionEvent(display_, -1, x0, y0, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(500ms);
    XTestFakeMotionEvent(display_, -1, x1, y1, CurrentTime);
    XSync(display_, False);
    EXPECT_TRUE(wait_for_rectangle(x0, y0, x1, y1)) << "the selection never reached the end point";
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }

  // The tool draws its rectangle as the shape of an override-redirect window
  // the size of the screen: a one-pixel frame around the chosen pixels.
  bool wait_for_rectangle(int x0, int y0, int x1, int y1) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      bool reached = false;
      if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !reached; ++i) {
          Bool bounding = False, clip = False;
          int bx = 0, by = 0, cx = 0, cy = 0;
          unsigned bw = 0, bh = 0, cw = 0, ch = 0;
          if (!XShapeQueryExtents(display_, children[i], &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch))
            continue;
          reached = bounding && bx == x0 - 1 && by == y0 - 1 && static_cast<int>(bw) == x1 - x0 + 3 &&
                    static_cast<int>(bh) == y1 - y0 + 3;
        }
        if (children) XFree(children);
      }
      if (reached) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Escape held down until the helper has ended: the tool looks at the
  // keyboard once per frame.
  std::optional<int> cancel_with_escape() {
    const KeyCode escape = XKeysymToKeycode(display_, XK_Escape);
    XTestFakeKeyEvent(display_, escape, True, CurrentTime);
    XSync(display_, False);
    auto status = wait_for_exit();
    XTestFakeKeyEvent(display_, escape, False, CurrentTime);
    XSync(display_, False);
    return status;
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

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return v;
}

TEST_F(Helper, DraggedRegionIsWrittenAsAPng) {
  const fs::path out = root_ / "shot.png";
  start({"-i", out.string()});
  ASSERT_TRUE(wait_for_selection());
  drag(100, 100, 299, 249);
  auto status = wait_for_exit();
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

  const std::string png = corvala::testing::read_file(out);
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
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  auto status = wait_for_exit();
  ASSERT_TRUE(status);
  EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(work_left().empty());
  EXPECT_FALSE(pointer_grabbed_by_another()) << "the selection was given up";
}

TEST_F(Helper, EscapeCancelsTheSelectionAndLeavesNothing) {
  const fs::path out = root_ / "shot.png";
  start({"-i", out.string()});
  ASSERT_TRUE(wait_for_selection());
  auto status = cancel_with_escape();
  ASSERT_TRUE(status) << "Escape did not end the selection";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << *status;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(work_left().empty());
  EXPECT_FALSE(pointer_grabbed_by_another());
}

TEST_F(Helper, OtherClientsAreServedWhileTheUserSelects) {
  // Connected before the selection starts: a grab of the whole server would
  // hold back its requests, not its connection.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const fs::path out = root_ / "shot.png";
  start({"-i", out.string()});
  ASSERT_TRUE(wait_for_selection());
  auto answered = std::async(std::launch::async, [other] {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(other, &focus, &revert);  // a round trip
  });
  const bool served = answered.wait_for(30s) == std::future_status::ready;
  // Ending the helper ends any grab, so a client held back is let go.
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  wait_for_exit();
  answered.wait();
  XCloseDisplay(other);
  EXPECT_TRUE(served) << "the display stood still while the user selected";
}

// True while a process other than this one runs with TMPDIR=`dir` in its
// environment: what the helper started.
bool process_with_temporary_directory(const fs::path& dir) {
  const std::string marker = "TMPDIR=" + dir.string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == ::getpid()) continue;
    std::ifstream environment(entry.path() / "environ", std::ios::binary);
    std::string variable;
    while (std::getline(environment, variable, '\0'))
      if (variable == marker) return true;
  }
  return false;
}

// The program quits while the user selects (here the headless runner's time
// limit ends it): the selection goes with it and the pointer is free again.
TEST_F(Helper, QuittingDuringTheSelectionLeavesNothing) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  fs::create_symlink(kHelper, bin / "screencapture");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("TMPDIR=", 0) == 0 || entry.rfind("PATH=", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("TMPDIR=" + work_.string());
  env.push_back("PATH=" + bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  env.push_back("XDG_DATA_HOME=" + (root_ / "share").string());
  std::vector<std::string> arguments = {CORVALA_INVOKE, "--until", "screenshot:captured", "--timeout", "8",
                                        "trigger_screenshot", "{}"};
  std::vector<char*> argv, envp;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);

  ASSERT_TRUE(wait_for_selection());
  ASSERT_TRUE(process_with_temporary_directory(work_));
  auto status = wait_for_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3) << *status;  // ended by its time limit
  EXPECT_TRUE(eventually([&] { return !process_with_temporary_directory(work_); }, 10s));
  EXPECT_TRUE(eventually([&] { return !pointer_grabbed_by_another(); }, 10s));
}

TEST_F(Helper, FailuresExitNonZeroWithoutAFile) {
  const fs::path out = root_ / "shot.png";
  start({"-i", out.string()}, /*display=*/false);
  auto status = wait_for_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << *status;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(work_left().empty());

  start({out.string()});
  status = wait_for_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 64) << "usage";
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace corvala::testing
