/*
 * Gives each screenshot test a private folder under /tmp, with bin/ as the only PATH entry and
 * tmp/ as TMPDIR. TearDown restores both variables and removes the folder. SetUp creates the
 * headless app only after both variables have been changed. install writes bin/screencapture. The
 * script first appends its arguments to root_/calls, which calls() parses back into one list per
 * run. leftovers() lists what remains in tmp/.
 */
#include "fake_screencapture.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/test_app.hpp"

namespace corvala::testing {

namespace fs = std::filesystem;

void FakeScreencapture::SetUp() {
  char pattern[] = "/tmp/corvala-shot-test.XXXXXX";
  // mkdtemp fills in the XXXXXX of pattern in place, and a failed ASSERT returns from SetUp.
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  root_ = pattern;
  bin_ = root_ / "bin";
  tmp_ = root_ / "tmp";
  fs::create_directories(bin_);
  fs::create_directories(tmp_);
  // An unset PATH is saved as empty, so TearDown restores it as an empty string.
  saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  // had_tmpdir_ tells TearDown whether to restore TMPDIR or unset it.
  if (const char* t = std::getenv("TMPDIR")) {
    had_tmpdir_ = true;
    saved_tmpdir_ = t;
  }
  // Only the fake is found as screencapture; the scripts call tools by full path.
  ::setenv("PATH", bin_.c_str(), 1);
  ::setenv("TMPDIR", tmp_.c_str(), 1);
  app_ = make_app();
}

void FakeScreencapture::TearDown() {
  ::setenv("PATH", saved_path_.c_str(), 1);
  if (had_tmpdir_) {
    ::setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  // This overload reports failures through ignored instead of throwing.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void FakeScreencapture::install(const std::string& body) {
  const fs::path script = bin_ / "screencapture";
  {
    // The inner scope closes the file before its permissions are set. The logged line prints each
    // argument followed by an empty one, so a run with -i /tmp/a writes "-i", "/tmp/a" and a blank
    // line.
    std::ofstream out(script);
    // One append per run (printf writes its buffer once), so runs at the same
    // time do not interleave their lines.
    out << "#!/bin/sh\n"
        << "/usr/bin/printf '%s\\n' \"$@\" '' >>'" << (root_ / "calls").string() << "'\n"
        << body << "\n";
  }
  // owner_all (0700) makes the script executable.
  fs::permissions(script, fs::perms::owner_all);
}

void FakeScreencapture::use_temporary_directory(const fs::path& dir) {
  fs::create_directories(dir);
  ::setenv("TMPDIR", dir.c_str(), 1);
}

std::vector<std::vector<std::string>> FakeScreencapture::calls() const {
  std::vector<std::vector<std::string>> runs;
  std::ifstream in(root_ / "calls");
  std::vector<std::string> current;
  for (std::string line; std::getline(in, line);) {
    // A blank line closes a run, so a run whose blank line is not yet written is left out.
    if (line.empty()) {
      runs.push_back(current);
      current.clear();
    } else {
      current.push_back(line);
    }
  }
  return runs;
}

std::vector<std::string> FakeScreencapture::leftovers() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tmp_)) names.push_back(entry.path().filename().string());
  return names;
}

}  // namespace corvala::testing
