// What comes to the program from descendants that end before their children
// is reaped, and nothing else is: the exit status of a child of ours and of one
// that GLib started stays theirs. This test program runs as the product does
// (main, below): the tests on a thread of their own, the initial thread reaping.
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/child_process.hpp"
#include "runtime/orphan_reaper.hpp"
#include "support/eventually.hpp"
#include "support/run_task.hpp"

namespace corvala::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

// The scripted server running `steps`, as an owned child of ours.
std::unique_ptr<ChildProcess> start_server(std::vector<std::string> steps) {
  SpawnSpec spec;
  spec.program = MCP_SCRIPTED_SERVER;
  spec.args = std::move(steps);
  spec.streams = SpawnSpec::Streams::Null;
  auto started = ChildProcess::spawn(spec);
  if (!started) {
    ADD_FAILURE() << started.error().text;
    return nullptr;
  }
  return std::move(*started);
}

struct Stat {
  char state = 0;
  pid_t parent = 0;
};

// /proc/PID/stat's state and parent; nothing once the process is gone (reaped).
std::optional<Stat> stat_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 4 > text.size()) return std::nullopt;
  Stat stat;
  stat.state = text[name_end + 2];
  stat.parent = static_cast<pid_t>(std::atoi(text.c_str() + name_end + 4));
  return stat;
}

bool ended(pid_t pid) {
  const auto stat = stat_of(pid);
  return !stat || stat->state == 'Z';
}

// Our children that have ended and that nobody has reaped.
std::vector<pid_t> zombie_children() {
  std::vector<pid_t> zombies;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::atoi(name.c_str());
    if (const auto stat = stat_of(pid); stat && stat->parent == ::getpid() && stat->state == 'Z') {
      zombies.push_back(pid);
    }
  }
  return zombies;
}

std::vector<pid_t> read_pids(const fs::path& file) {
  std::vector<pid_t> pids;
  std::ifstream in(file);
  for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

// A child that GLib starts and waits for (a child watch), as WebKit's are.
struct GlibChild {
  int expected_code = 0;
  std::optional<int> wait_status;
};

void start_through_glib(GlibChild& child, GMainContext* context, int code) {
  child.expected_code = code;
  std::string program = MCP_SCRIPTED_SERVER;
  std::string pause = "sleep:300";
  std::string exit = "exit:" + std::to_string(code);
  char* argv[] = {program.data(), pause.data(), exit.data(), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return;
  }
  GSource* watch = g_child_watch_source_new(pid);
  g_source_set_callback(
      watch, G_SOURCE_FUNC(+[](GPid ended, gint status, gpointer data) {
        static_cast<GlibChild*>(data)->wait_status = status;
        g_spawn_close_pid(ended);
      }),
      &child, nullptr);
  g_source_attach(watch, context);
  g_source_unref(watch);
}

// Twenty servers each leave an orphan that ends 300 ms later, while children
// of ours and of GLib end at about the same moment with codes of their own.
TEST(OrphanReaping, OrphansAreReapedAsTheyEndAndOtherChildrenKeepTheirExitStatus) {
  char pattern[] = "/tmp/corvala-reaping-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path orphans = dir / "orphans";
  constexpr int kServers = 20;
  constexpr int kOthers = 8;

  std::vector<std::unique_ptr<ChildProcess>> servers;
  for (int i = 0; i < kServers; ++i) servers.push_back(start_server({"orphan:300:" + orphans.string(), "exit:0"}));
  std::vector<std::unique_ptr<ChildProcess>> ours;
  for (int code = 1; code <= kOthers; ++code) ours.push_back(start_server({"sleep:300", "exit:" + std::to_string(code)}));
  GMainContext* context = g_main_context_new();
  std::vector<GlibChild> glib_children(kOthers);
  for (int i = 0; i < kOthers; ++i) start_through_glib(glib_children[i], context, 11 + i);

  for (auto& server : servers) {
    ASSERT_TRUE(server);
    auto status = testing::run_task(server->wait());
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(status->display(), "exit status: 0");
  }
  for (int i = 0; i < kOthers; ++i) {
    ASSERT_TRUE(ours[i]);
    auto status = testing::run_task(ours[i]->wait());
    ASSERT_TRUE(status) << "our child's exit status was taken: " << status.error().message();
    EXPECT_EQ(status->display(), "exit status: " + std::to_string(i + 1));
  }
  const bool glib_done = eventually(
      [&] {
        while (g_main_context_iteration(context, FALSE)) {
        }
        for (const auto& child : glib_children)
          if (!child.wait_status) return false;
        return true;
      },
      60s);
  g_main_context_unref(context);
  ASSERT_TRUE(glib_done) << "GLib did not hear every child end";
  for (const auto& child : glib_children) {
    EXPECT_TRUE(WIFEXITED(*child.wait_status) && WEXITSTATUS(*child.wait_status) == child.expected_code)
        << "GLib's child (code " << child.expected_code << ") ended with wait status " << *child.wait_status;
  }

  ASSERT_TRUE(eventually([&] { return read_pids(orphans).size() == kServers; }, 60s));
  for (const pid_t orphan : read_pids(orphans)) {
    ASSERT_TRUE(eventually([&] { return ended(orphan); }, 60s)) << "orphan " << orphan << " did not end";
    EXPECT_TRUE(eventually([&] { return !stat_of(orphan); }, 1s)) << "orphan " << orphan << " was not reaped";
  }
  EXPECT_TRUE(eventually([&] { return zombie_children().empty(); }, 1s))
      << zombie_children().size() << " zombies under the test program";
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

int run_tests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace
}  // namespace corvala::runtime

int main(int argc, char** argv) { corvala::runtime::run_reaping_orphans(corvala::runtime::run_tests, argc, argv); }
