/*
 * Checks where screenshots are written. temporary_directory takes TMPDIR when it is set and
 * non-empty, and /tmp otherwise. new_screenshot_path names a PNG under that folder from the
 * process id and a nanosecond clock reading. tool_path_argument passes a path on only when it is
 * valid UTF-8. The TemporaryFolder fixture puts TMPDIR back after each test, because the tests
 * change the process environment.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "desktop/screenshot/screenshot_path.hpp"

namespace corvala::desktop {
namespace {

class TemporaryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records TMPDIR before the test changes it; an unset variable leaves saved_ empty, so
    // TearDown unsets it rather than setting it.
    if (const char* t = std::getenv("TMPDIR")) saved_ = t;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // Empty when TMPDIR was unset as the test began.
  std::optional<std::string> saved_;
};

TEST_F(TemporaryFolder, IsTmpdirElseTmp) {
  ::setenv("TMPDIR", "/var/tmp/x", 1);
  EXPECT_EQ(temporary_directory(), "/var/tmp/x");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(temporary_directory(), "/tmp");
  ::setenv("TMPDIR", "", 1);
  // An empty TMPDIR is treated like an unset one.
  EXPECT_EQ(temporary_directory(), "/tmp");
}

TEST_F(TemporaryFolder, NamesCarryThePidAndTheClockInNanoseconds) {
  ::setenv("TMPDIR", "/scratch/", 1);
  const auto before = std::chrono::system_clock::now();
  const auto first = new_screenshot_path();
  // A trailing slash in TMPDIR leaves no doubled separator, so the parent compares equal to
  // /scratch.
  EXPECT_EQ(first.parent_path(), "/scratch");
  std::smatch m;
  const std::string name = first.filename().string();
  ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(corvala_screenshot_(\d+)_(\d+)\.png)"))) << name;
  EXPECT_EQ(m[1].str(), std::to_string(::getpid()));
  // 19 or 20 digits until the year 2286; the leading part is the clock's seconds.
  const std::string nanos = m[2].str();
  ASSERT_GE(nanos.size(), 19u);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  // Dropping the last nine digits leaves whole seconds: for 12345678901234567890 the prefix
  // 12345678901 must be at least the seconds read before the call.
  EXPECT_GE(std::stoll(nanos.substr(0, nanos.size() - 9)), seconds);
}

TEST(ToolPath, IsThePathWhenUtf8ElseTheNullDevice) {
  EXPECT_EQ(tool_path_argument("/tmp/corvala_screenshot_1_2.png"), "/tmp/corvala_screenshot_1_2.png");
  EXPECT_EQ(tool_path_argument("/tmp/\xc3\xa9t\xc3\xa9/x.png"), "/tmp/\xc3\xa9t\xc3\xa9/x.png");
  // The byte 0xff never occurs in UTF-8, so the path is swapped for /dev/null rather than passed
  // on.
  EXPECT_EQ(tool_path_argument("/tmp/\xff/x.png"), "/dev/null");
}

}  // namespace
}  // namespace corvala::desktop
