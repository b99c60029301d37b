#include <gtest/gtest.h>

#include <fcntl.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "ollama/commands.hpp"
#include "ollama/ollama_client.hpp"
#include "ollama/service_start.hpp"
#include "support/fake_ollama.hpp"
#include "support/run_task.hpp"

namespace corvala::ollama {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::FakeOllama;
using testing::run_task;

// A fake `ollama` on PATH: it writes its arguments and its process id to the
// file named by FAKE_OLLAMA_LOG and then stays alive for a while, listening
// on nothing (the test plays the server).
class ServiceStartWithProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("corvala-fake-ollama-{}", ::getpid());
    fs::create_directories(dir_);
    log_ = dir_ / "invocation";
    fs::remove(log_);
    std::ofstream script(dir_ / "ollama");
    script << "#!/bin/sh\necho \"$$ $*\" > \"$FAKE_OLLAMA_LOG.tmp\"\nmv \"$FAKE_OLLAMA_LOG.tmp\" \"$FAKE_OLLAMA_LOG\"\n"
              "exec sleep 20\n";
    script.close();
    fs::permissions(dir_ / "ollama", fs::perms::owner_all);
    // Each test runs in its own process; the environment is set before any
    // task looks at it.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("FAKE_OLLAMA_LOG", log_.c_str(), 1);
    ::setenv("PATH", fmt::format("{}:{}", dir_.string(), old_path_).c_str(), 1);
  }

  void TearDown() override {
    if (auto pid = started_pid()) ::kill(*pid, SIGTERM);
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

  std::string old_path_;

  std::optional<std::string> invocation() const {
    std::ifstream in(log_);
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    return line;
  }

  std::optional<pid_t> started_pid() const {
    auto line = invocation();
    if (!line) return std::nullopt;
    return static_cast<pid_t>(std::stol(*line));
  }

  bool wait_for_start(std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!invocation()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  std::string start(const ServiceStartTimings& timings, std::string program = "ollama") {
    const OllamaClientSettings settings;
    auto r = run_task(ollama_start_service(settings, timings, std::move(program)));
    return r ? r->dump() : r.error();
  }

  fs::path dir_;
  fs::path log_;
};

const ServiceStartTimings kQuick{100ms, 20ms, 5};

TEST_F(ServiceStartWithProgram, ServerAlreadyAnswers) {
  FakeOllama fake;
  EXPECT_EQ(start(kQuick), "null");
  EXPECT_FALSE(invocation());
}

TEST_F(ServiceStartWithProgram, ToolNotOnThePath) {
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(start(kQuick, "corvala-no-such-ollama"),
            "Failed to start Ollama: No such file or directory (os error 2). Is Ollama installed?");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(ServiceStartWithProgram, ServerNeverListens) {
  EXPECT_EQ(start(kQuick), "Failed to start Ollama: Service did not start within expected time");
  EXPECT_EQ(invocation().value_or("").substr(invocation().value_or("").find(' ') + 1), "serve");
  auto pid = started_pid();
  ASSERT_TRUE(pid);
  EXPECT_EQ(::kill(*pid, 0), 0) << "the started server is left running";
}

TEST_F(ServiceStartWithProgram, ServerComesUpWhileProbing) {
  // Pauses long enough that the test thread surely plays the server in time.
  const ServiceStartTimings timings{300ms, 200ms, 5};
  std::optional<FakeOllama> fake;
  std::thread server([&] {
    if (wait_for_start(3s)) fake.emplace();
  });
  auto answer = start(timings);
  server.join();
  EXPECT_EQ(answer, "null");
  ASSERT_TRUE(fake);
  EXPECT_GE(fake->server().request_count(), 2u);  // version and tags
}

// The started server is meant to outlive us, so it must not keep what our
// process set for itself: SIGPIPE ignored, signals blocked in a worker thread.
TEST_F(ServiceStartWithProgram, TheServerStartsWithDefaultSignalsAndAnEmptyMask) {
  {
    // awk, not sh: the shell clears its signal mask at start.
    std::ofstream script(dir_ / "ollama-signals");
    script << "#!/usr/bin/awk -f\n"
              "BEGIN {\n"
              "  out = ENVIRON[\"FAKE_OLLAMA_LOG\"]\n"
              "  while ((getline line < \"/proc/self/status\") > 0)\n"
              "    if (line ~ /^Sig(Blk|Ign)/) print line > (out \".signals\")\n"
              "  close(out \".signals\")\n"
              "  getline stat < \"/proc/self/stat\"\n"
              "  split(stat, field, \" \")\n"
              "  print field[1] \" \" ARGV[1] > (out \".tmp\")\n"
              "  close(out \".tmp\")\n"
              "  system(\"mv '\" out \".tmp' '\" out \"'\")\n"
              "}\n";
  }
  fs::permissions(dir_ / "ollama-signals", fs::perms::owner_all);
  ::signal(SIGPIPE, SIG_IGN);
  // The runtime's workers are made by the first task and inherit this mask.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  start(kQuick, "ollama-signals");
  ASSERT_TRUE(wait_for_start(5s));
  std::ifstream in(log_.string() + ".signals");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// The server outlives us: it must hold none of our descriptors (a socket or
// a pipe of ours kept open for its whole life), even one opened without
// close-on-exec; it keeps our standard streams.
TEST_F(ServiceStartWithProgram, TheServerGetsOnlyOurStandardStreams) {
  {
    std::ofstream script(dir_ / "ollama-fds");
    // ls lists its own descriptors: the three it was given and the folder it reads (3).
    script << "#!/bin/sh\n/bin/ls /proc/self/fd | tr '\\n' ' ' > \"$FAKE_OLLAMA_LOG.fds\"\n"
              "echo \"$$ $*\" > \"$FAKE_OLLAMA_LOG.tmp\"\nmv \"$FAKE_OLLAMA_LOG.tmp\" \"$FAKE_OLLAMA_LOG\"\n";
  }
  fs::permissions(dir_ / "ollama-fds", fs::perms::owner_all);
  const int inheritable = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  start(kQuick, "ollama-fds");
  ::close(inheritable);
  ASSERT_TRUE(wait_for_start(5s));
  std::ifstream in(log_.string() + ".fds");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "0 1 2 3 ");
}

}  // namespace
}  // namespace corvala::ollama
