// A save that is cut short by the death of the process leaves a whole file.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "support/files.hpp"
#include "mcp/server_config.hpp"

extern char** environ;

namespace corvala::mcp {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using corvala::testing::read_file;

TEST(Save, KillingTheProcessDuringSavesLeavesTheFileParseable) {
  testing::TempDir dir;
  // Registrations whose records carry a large environment, so that every save
  // writes a long text: the runner is killed while it is writing them.
  const fs::path calls = dir / "calls.jsonl";
  {
    std::ofstream out(calls);
    const std::string token(16384, 't');
    for (int i = 0; i < 200; ++i) {
      json::Value config = {{"id", fmt::format("s{}", i)},
                            {"name", "Server"},
                            {"command", "/usr/bin/node"},
                            {"env", {{"TOKEN", token}}}};
      out << json::Value{{"cmd", "register_mcp_server"}, {"args", {{"config", config}}}}.dump() << "\n";
    }
  }
  const fs::path list = dir / "share" / "ai.corvala.desktop" / "mcp_servers.json";
  const std::string xdg = "XDG_DATA_HOME=" + (dir / "share").string();

  std::vector<std::string> env_text = {xdg};
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("XDG_DATA_HOME=")) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string runner = CORVALA_INVOKE, setup = "--setup";
  char* argv[] = {runner.data(), setup.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, calls.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, runner.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Watch the file as closely as possible and kill the runner the moment it is
  // seen to shrink (a save that cuts it first is then caught in the middle),
  // else once the list has grown past half a megabyte.
  std::uintmax_t last = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    std::error_code e;
    const auto size = fs::file_size(list, e);
    if (e) {
      if (last > 0) break;  // gone: a save removed it before writing
      continue;
    }
    if (size < last || size > (512u << 10)) break;
    last = size;
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);

  const std::string text = read_file(list);
  auto servers = read_server_list(text);
  ASSERT_TRUE(servers) << servers.error() << " (" << text.size() << " bytes)";
  EXPECT_GT(servers->size(), 0u);
}

}  // namespace
}  // namespace corvala::mcp
