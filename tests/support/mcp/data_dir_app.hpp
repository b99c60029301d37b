/*
 * Each instance owns a uniquely named tree under the system temporary folder and removes it when
 * destroyed.
 */
#pragma once
// A headless application whose data folder is a fresh temporary folder.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "shell/headless/headless_app.hpp"

namespace corvala::testing {

class DataDirApp : public shell::HeadlessApp {
 public:
  DataDirApp() {
    std::string base = (std::filesystem::temp_directory_path() / "corvala-mcp-XXXXXX").string();
    // mkdtemp rewrites the trailing X's inside base's own buffer, which is why base.data() is
    // passed. data_dir_ below is only a path and is not created here.
    root_ = ::mkdtemp(base.data());
    data_dir_ = root_ / "share" / "ai.corvala.desktop";
  }
  ~DataDirApp() override {
    // The error_code overload keeps the destructor from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return data_dir_; }

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path list_file() const { return data_dir_ / "mcp_servers.json"; }

 private:
  std::filesystem::path root_;
  std::filesystem::path data_dir_;
};

}  // namespace corvala::testing
