#pragma once
// Puts a folder of the test's in front of PATH (which a program started from
// the test inherits, so that it finds a stand-in there first) and removes the
// folder afterwards.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace corvala::testing {

struct PathPrefix {
  explicit PathPrefix(std::filesystem::path folder) : dir(std::move(folder)) {
    if (const char* p = std::getenv("PATH")) saved = p;
    ::setenv("PATH", (dir.string() + ":" + saved).c_str(), 1);
  }
  ~PathPrefix() {
    ::setenv("PATH", saved.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  PathPrefix(const PathPrefix&) = delete;
  PathPrefix& operator=(const PathPrefix&) = delete;

  std::filesystem::path dir;
  std::string saved;
};

}  // namespace corvala::testing
