/*
 * Tests the context_menu_action command: a path sent with a skill id is resolved to a canonical
 * regular file and accepted only under the folder named by HOME or under /tmp. The fixture builds
 * a scratch tree outside /tmp with a home folder, an outside folder, a sibling whose name starts
 * with "home" and links across them, plus one real file in /tmp, and restores HOME and the working
 * directory afterwards. On acceptance the app emits an action event with the canonical path and a
 * set-prompt event; on refusal it returns the error text and touches neither events nor windows.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "desktop/context_menu.hpp"
#include "desktop/mini_window.hpp"
#include "support/run_task.hpp"
#include "support/test_app.hpp"

namespace corvala::desktop {
namespace {

namespace fs = std::filesystem;

enum class Home { Base, ThroughLink, Unset, Empty, Root, TrailingSlash };

struct ActionCase {
  const char* name;
  Home home;
  const char* cwd;    // relative to the scratch folder
  std::string path;   // "{base}": the scratch folder, "{tmp}": a file in /tmp
  std::string error;  // empty: accepted
  // Expected filePath of the action event, with the same placeholders as path; unused when error
  // is set.
  std::string canonical = {};
};

void PrintTo(const ActionCase& c, std::ostream* out) { *out << c.name; }

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains the pattern
  // is not expanded again and the loop ends.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void write_file(const fs::path& path) { std::ofstream(path) << "some text\n"; }

// A scratch folder outside /tmp with a home folder, files inside and outside
// of it, and links between them; HOME and the working directory are restored.
class ContextMenuAction : public ::testing::Test {
 protected:
  void SetUp() override {
    // The build folder may itself lie under /tmp (a clone there): then use
    // another folder that does not.
    for (const std::string& parent : {std::string(CORVALA_BINARY_DIR), std::string("/var/tmp"),
                                     std::string("/dev/shm")}) {
      std::string pattern = parent + "/context-menu-XXXXXX";
      if (!::mkdtemp(pattern.data())) continue;
      const fs::path made = fs::canonical(pattern);
      // A scratch folder under /tmp would be admitted through the /tmp root alone and the outside
      // files would be accepted; the canonical path catches a parent that reaches /tmp only
      // through a link.
      if (!root_admits("/tmp", made.string())) {
        base_ = made;
        break;
      }
      fs::remove_all(made);
    }
    if (base_.empty()) GTEST_SKIP() << "no scratch folder outside /tmp";
    fs::create_directories(base_ / "home" / "dir");
    fs::create_directories(base_ / "outside");
    // Shares the "home" prefix with the home folder, so a plain string prefix test would wrongly
    // admit it.
    fs::create_directories(base_ / "homeanna");
    write_file(base_ / "home" / "notes.txt");
    write_file(base_ / "home" / "odd\xFF.txt");
    write_file(base_ / "outside" / "secret.txt");
    write_file(base_ / "homeanna" / "notes.txt");
    fs::create_symlink(base_ / "outside" / "secret.txt", base_ / "home" / "link-out");
    // The relative target makes the link resolve inside home to the file whose name holds an
    // ill-formed byte.
    fs::create_symlink("odd\xFF.txt", base_ / "home" / "link-odd");
    // HOME can point here; the canonical path of a file reached through it then runs through home,
    // not home-link.
    fs::create_directory_symlink(base_ / "home", base_ / "home-link");

    // A real file in /tmp for the case where /tmp is the only root left.
    std::string tmp = "/tmp/corvala-context-menu-XXXXXX";
    int fd = ::mkstemp(tmp.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    tmp_file_ = tmp;

    // An unset HOME stays nullopt, so TearDown unsets it again instead of setting it empty.
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    saved_cwd_ = fs::current_path();
    (void)testing::run_task(app_->create_window({.label = kMiniWindowLabel, .visible = false}));
  }

  void TearDown() override {
    if (saved_home_) {
      ::setenv("HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    // The working directory is restored before the scratch folder is removed, since a case may
    // have moved into a folder inside it.
    if (!saved_cwd_.empty()) fs::current_path(saved_cwd_);
    std::error_code ignored;
    if (!base_.empty()) fs::remove_all(base_, ignored);
    if (!tmp_file_.empty()) fs::remove(tmp_file_, ignored);
  }

  void set_home(Home home) {
    switch (home) {
      case Home::Base: ::setenv("HOME", (base_ / "home").c_str(), 1); break;
      case Home::ThroughLink: ::setenv("HOME", (base_ / "home-link").c_str(), 1); break;
      case Home::Unset: ::unsetenv("HOME"); break;
      case Home::Empty: ::setenv("HOME", "", 1); break;
      case Home::Root: ::setenv("HOME", "/", 1); break;
      case Home::TrailingSlash: ::setenv("HOME", ((base_ / "home").string() + "/").c_str(), 1); break;
    }
  }

  std::string expand(const std::string& text) const {
    return replace_all(replace_all(text, "{base}", base_.string()), "{tmp}", tmp_file_);
  }

  testing::Answer act(const std::string& path, const std::string& skill = "skill-7") {
    return testing::call(app_, "context_menu_action", json::Value{{"filePath", path}, {"skillId", skill}});
  }

  fs::path base_;
  std::string tmp_file_;
  std::optional<std::string> saved_home_;
  fs::path saved_cwd_;
  std::shared_ptr<shell::HeadlessApp> app_ = testing::make_app();
};

class ContextMenuCases : public ContextMenuAction, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(ContextMenuCases, AcceptsOnlyRegularFilesUnderTheRoots) {
  const auto& c = GetParam();
  // If /tmp is a link, the canonical path of the temporary file no longer starts with "/tmp" and
  // the expected text cannot match.
  if (c.path.find("{tmp}") != std::string::npos && fs::canonical("/tmp") != "/tmp") {
    GTEST_SKIP() << "/tmp is a link here";
  }
  set_home(c.home);
  fs::current_path(base_ / c.cwd);
  // Counted from here because SetUp already created the hidden mini window.
  auto ops_before = app_->window_ops().size();
  auto path = expand(c.path);

  auto answer = act(path);

  auto events = app_->events();
  if (!c.error.empty()) {
    ASSERT_FALSE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.error(), expand(c.error));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(app_->window_ops().size(), ops_before);
    return;
  }
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(answer.value.is_null());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "context-menu:action");
  EXPECT_EQ(events[0].payload.dump(),
            json::Record({{"filePath", expand(c.canonical)}, {"skillId", "skill-7"}}).dump());
  EXPECT_EQ(events[1].name, "mini:set-prompt");
  // The prompt carries the path as passed, not the canonical one: in RelativePath the action event
  // gets {base}/home/notes.txt while the prompt reads "Analyze file: ./notes.txt".
  EXPECT_EQ(events[1].payload, json::Record("Analyze file: " + path));
}

const std::string kNoSuchFile = "Invalid file path: No such file or directory (os error 2)";
const std::string kOutside = "File is outside of allowed directories";

// HOME is compared as written, without resolving links, so home-link does not admit its own files;
// with HOME unset or empty only /tmp is left, and "/" admits everything. The NulByte path needs
// its explicit length of 26 (21 visible bytes, the NUL, ".png") because a plain C string would end
// at the NUL.
INSTANTIATE_TEST_SUITE_P(
    ContextMenu, ContextMenuCases,
    ::testing::Values(
        ActionCase{"FileInHome", Home::Base, "", "{base}/home/notes.txt", "", "{base}/home/notes.txt"},
        ActionCase{"RelativePath", Home::Base, "home", "./notes.txt", "", "{base}/home/notes.txt"},
        ActionCase{"DotDotInsideHome", Home::Base, "", "{base}/home/dir/../notes.txt", "", "{base}/home/notes.txt"},
        ActionCase{"LinkOutOfHome", Home::Base, "", "{base}/home/link-out", kOutside},
        ActionCase{"RootReachedThroughALink", Home::ThroughLink, "", "{base}/home-link/notes.txt", kOutside},
        ActionCase{"NameSharingTheRootsPrefix", Home::Base, "", "{base}/homeanna/notes.txt", kOutside},
        ActionCase{"HomeWithTrailingSlash", Home::TrailingSlash, "", "{base}/home/notes.txt", "",
                   "{base}/home/notes.txt"},
        ActionCase{"Directory", Home::Base, "", "{base}/home/dir", "File does not exist"},
        ActionCase{"HomeUnset", Home::Unset, "", "{base}/home/notes.txt", kOutside},
        ActionCase{"HomeEmpty", Home::Empty, "", "{base}/home/notes.txt", kOutside},
        ActionCase{"HomeUnsetTmpStillAllowed", Home::Unset, "", "{tmp}", "", "{tmp}"},
        ActionCase{"HomeIsRoot", Home::Root, "", "{base}/outside/secret.txt", "", "{base}/outside/secret.txt"},
        ActionCase{"TildeIsNotExpanded", Home::Base, "", "~/notes.txt", kNoSuchFile},
        ActionCase{"NulByte", Home::Base, "", std::string("{base}/home/notes.txt\0.png", 26),
                   "Invalid file path: file name contained an unexpected NUL byte"},
        ActionCase{"Missing", Home::Base, "", "{base}/home/missing.txt", kNoSuchFile},
        ActionCase{"ThroughAFileAsFolder", Home::Base, "", "{base}/home/notes.txt/x",
                   "Invalid file path: Not a directory (os error 20)"},
        ActionCase{"IllFormedNameShownWithReplacement", Home::Base, "", "{base}/home/link-odd", "",
                   "{base}/home/odd\xEF\xBF\xBD.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

// The window already exists, so the action only shows, focuses and centres it, with no visibility
// query first.
TEST_F(ContextMenuAction, BringsTheOpenMiniWindowForwardCentred) {
  set_home(Home::Base);
  auto ops_before = app_->window_ops().size();
  auto answer = act((base_ / "home" / "notes.txt").string());
  ASSERT_TRUE(answer.ok) << answer.error();
  auto ops = app_->window_ops();
  std::vector<std::string> done;
  for (auto i = ops_before; i < ops.size(); ++i) done.push_back(ops[i].label + " " + ops[i].op);
  EXPECT_EQ(done, (std::vector<std::string>{"corvala-mini show", "corvala-mini focus", "corvala-mini center"}));
  EXPECT_TRUE(app_->window(kMiniWindowLabel)->visible);
}

// A creation failure is printed and swallowed: the answer is still ok and null, the action event
// has gone out, but no set-prompt event follows.
TEST_F(ContextMenuAction, MiniWindowThatCannotBeCreatedAnswersNullAfterTheFirstEvent) {
  set_home(Home::Base);
  app_->close_window(kMiniWindowLabel);
  app_->fail_window_creation("the display refused the window");
  ::testing::internal::CaptureStderr();
  auto answer = act((base_ / "home" / "notes.txt").string());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[system] failed to create mini window: the display refused the window\n");
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(answer.value.is_null());
  auto events = app_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "context-menu:action");
  EXPECT_FALSE(testing::run_task(app_->has_window(kMiniWindowLabel)));
}

// Roots are compared by whole components, with repeated slashes and "." parts ignored; "ann" does
// not admit "anna", ".." stays a component instead of stepping up, and relative roots admit
// nothing.
TEST(RootAdmits, ComparesWholeComponents) {
  EXPECT_TRUE(root_admits("/home/ann", "/home/ann/notes.txt"));
  EXPECT_TRUE(root_admits("/home/ann", "/home/ann"));
  EXPECT_TRUE(root_admits("/home//ann/./", "/home/ann/notes.txt"));
  EXPECT_TRUE(root_admits("/", "/etc/passwd"));
  EXPECT_FALSE(root_admits("/home/ann", "/home/anna/notes.txt"));
  EXPECT_FALSE(root_admits("/home/ann/..", "/home/notes.txt"));
  EXPECT_FALSE(root_admits("home/ann", "/home/ann/notes.txt"));
  EXPECT_FALSE(root_admits(".", "/home/ann/notes.txt"));
}

}  // namespace
}  // namespace corvala::desktop
