#pragma once
// A private PATH and TMPDIR for one test, with a `screencapture` script the
// test writes. The script logs its arguments, one line per argument and a
// blank line after each run, to `calls()`.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/headless/headless_app.hpp"

namespace corvala::testing {

class FakeScreencapture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Installs `body` (shell text; "$2" is the output path) as screencapture.
  void install(const std::string& body);
  // Points TMPDIR somewhere else (the folder is created).
  void use_temporary_directory(const std::filesystem::path& dir);

  // The argument lists of the runs so far.
  std::vector<std::vector<std::string>> calls() const;
  // Files in the temporary folder.
  std::vector<std::string> leftovers() const;

  std::filesystem::path root_;
  std::filesystem::path bin_;
  std::filesystem::path tmp_;
  std::shared_ptr<shell::HeadlessApp> app_;

 private:
  std::string saved_path_;
  std::string saved_tmpdir_;
  bool had_tmpdir_ = false;
};

}  // namespace corvala::testing
