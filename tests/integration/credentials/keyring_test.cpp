// The key and session commands over the real Secret Service (gnome-keyring on
// a private session bus, set up by tests/support/with-keyring).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/test_app.hpp"

namespace corvala::credentials {
namespace {

using corvala::testing::Answer;
using corvala::testing::expect_null;
using corvala::testing::expect_text;
using corvala::testing::call;
using json::Value;

// Output of a shell command line (another client of the same Secret Service).
std::string run_tool(const std::string& command_line) {
  std::string output;
  FILE* pipe = popen(command_line.c_str(), "r");
  if (!pipe) return output;
  std::array<char, 512> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  pclose(pipe);
  return output;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

extern "C" char** environ;

constexpr const char* kBusCall = "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus ";

bool secret_service_on_bus() {
  return run_tool(std::string(kBusCall) + "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>&1")
             .find("boolean true") != std::string::npos;
}

bool wait_for(bool on_bus) {
  for (int i = 0; i < 200; ++i) {
    if (secret_service_on_bus() == on_bus) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// Stops the gnome-keyring that owns the Secret Service's name and starts
// another on the same keyring files, unlocked with the same throw-away
// password (tests/support/with-keyring). The new daemon is ours to end.
class KeyringRestart {
 public:
  KeyringRestart() = default;
  KeyringRestart(const KeyringRestart&) = delete;
  KeyringRestart& operator=(const KeyringRestart&) = delete;
  ~KeyringRestart() { stop_ours(); }

  ::testing::AssertionResult restart() {
    const std::string owner =
        run_tool(std::string(kBusCall) +
                 "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>&1");
    const auto at = owner.find("uint32 ");
    if (at == std::string::npos) return ::testing::AssertionFailure() << "no owner: " << owner;
    const pid_t old = static_cast<pid_t>(std::stol(owner.substr(at + 7)));
    if (old == daemon_) {
      stop_ours();
    } else if (::kill(old, SIGTERM) != 0) {
      return ::testing::AssertionFailure() << "could not stop " << old;
    }
    if (!wait_for(false)) return ::testing::AssertionFailure() << "the old daemon kept the name";

    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << "pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    char* argv[] = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--foreground"),
                    const_cast<char*>("--unlock"), const_cast<char*>("--components=secrets"), nullptr};
    const int spawned = posix_spawnp(&daemon_, "gnome-keyring-daemon", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input[0]);
    if (spawned != 0) {
      daemon_ = -1;
      ::close(input[1]);
      return ::testing::AssertionFailure() << "could not start gnome-keyring-daemon";
    }
    const std::string password = "throw-away\n";  // as the wrapper gives it
    const bool written = ::write(input[1], password.data(), password.size()) == static_cast<ssize_t>(password.size());
    ::close(input[1]);
    if (!written || !wait_for(true)) return ::testing::AssertionFailure() << "the new daemon did not take the name";
    return ::testing::AssertionSuccess();
  }

 private:
  void stop_ours() {
    if (daemon_ <= 0) return;
    ::kill(-daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
    daemon_ = -1;
  }

  pid_t daemon_ = -1;
};

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run me through tests/support/with-keyring";
  }

  Answer run(const char* command, Value arguments = Value::object()) {
    return call(app_, command, std::move(arguments));
  }

  std::shared_ptr<shell::HeadlessApp> app_ = corvala::testing::make_app();
};

TEST_F(Keyring, StoresReadsAndDeletesEveryItem) {
  ::testing::internal::CaptureStderr();
  for (const char* provider : {"openai", "anthropic", "google"}) {
    SCOPED_TRACE(provider);
    expect_null(run("get_api_key", {{"provider", provider}}));
    expect_null(run("store_api_key", {{"provider", provider}, {"key", "  old key  "}}));
    expect_null(run("store_api_key", {{"provider", provider}, {"key", std::string(" key of ") + provider + "\n"}}));
    expect_text(run("get_api_key", {{"provider", provider}}), std::string(" key of ") + provider + "\n");
  }
  expect_null(run("get_session"));
  expect_null(run("store_session", {{"token", "token \u00E9\u4E2D"}}));
  expect_text(run("get_session"), "token \u00E9\u4E2D");

  // One item per account, replaced rather than added to.
  const std::string items = run_tool("secret-tool search --all service corvala-desktop 2>&1");
  EXPECT_EQ(count(items, "attribute.service = corvala-desktop"), 4u) << items;
  for (const char* account : {"api_key_openai", "api_key_anthropic", "api_key_google", "session_token"}) {
    EXPECT_EQ(count(items, std::string("attribute.account = ") + account + "\n"), 1u) << items;
    EXPECT_EQ(count(items, std::string("label = ") + account + " (corvala-desktop)\n"), 1u) << items;
  }

  for (const char* provider : {"openai", "anthropic", "google"}) {
    SCOPED_TRACE(provider);
    expect_null(run("delete_api_key", {{"provider", provider}}));
    expect_null(run("get_api_key", {{"provider", provider}}));
    expect_null(run("delete_api_key", {{"provider", provider}}));
  }
  expect_null(run("clear_session"));
  expect_null(run("get_session"));
  expect_null(run("clear_session"));
  EXPECT_EQ(count(run_tool("secret-tool search --all service corvala-desktop 2>&1"), "attribute.service"), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(Keyring, ReadsAnItemThatAnotherClientStored) {
  ASSERT_EQ(std::system("printf 'written elsewhere' | secret-tool store --label=elsewhere "
                        "service corvala-desktop account api_key_anthropic"),
            0);
  expect_text(run("get_api_key", {{"provider", "Anthropic"}}), "written elsewhere");
}

TEST_F(Keyring, ARefusedProviderNameTouchesNoItem) {
  expect_null(run("store_api_key", {{"provider", "openai"}, {"key", "kept"}}));
  const std::string refused = "Unknown provider:  openai. Supported: openai, anthropic, google";
  auto answer = run("delete_api_key", {{"provider", " openai"}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), refused);
  expect_text(run("get_api_key", {{"provider", "OPENAI"}}), "kept");
}

// The program keeps its store for the whole run; a keyring daemon that went
// away and came back must not leave every later call failing.
TEST_F(Keyring, KeepsWorkingWhenTheKeyringRestarts) {
  KeyringRestart keyring;
  expect_null(run("store_api_key", {{"provider", "openai"}, {"key", "before"}}));
  ASSERT_TRUE(keyring.restart());
  expect_null(run("store_api_key", {{"provider", "openai"}, {"key", "after"}}));
  expect_text(run("get_api_key", {{"provider", "openai"}}), "after");
  ASSERT_TRUE(keyring.restart());
  expect_text(run("get_api_key", {{"provider", "openai"}}), "after");
  ASSERT_TRUE(keyring.restart());
  expect_null(run("delete_api_key", {{"provider", "openai"}}));
  expect_null(run("get_api_key", {{"provider", "openai"}}));
}

TEST_F(Keyring, SaysSoWhenThereIsNoKeyringToStoreInto) {
  // Without a default collection gnome-keyring asks, through a prompter that
  // the bus starts, for a new keyring; with no display the prompter ends at
  // once and the store fails, even where the test run has a display.
  ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                        "org.freedesktop.DBus.UpdateActivationEnvironment "
                        "dict:string:string:DISPLAY,,WAYLAND_DISPLAY, >/dev/null"),
            0);
  // gnome-keyring makes the login keyring the default at its first use; then
  // "/" as the alias's target removes it: the service has no default collection.
  expect_null(run("store_api_key", {{"provider", "openai"}, {"key", "stored while there was one"}}));
  ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                        "org.freedesktop.Secret.Service.SetAlias string:default objpath:/ >/dev/null"),
            0);
  const std::string advice =
      "No keyring to store into: create a keyring, or unlock one, in the desktop's keyring settings";
  const std::array<std::pair<Answer, std::string>, 2> cases = {{
      {run("store_api_key", {{"provider", "openai"}, {"key", "k"}}), "Failed to store credential: openai: " + advice},
      {run("store_session", {{"token", "t"}}), "Failed to store credential: session: " + advice},
  }};
  for (const auto& [answer, expected] : cases) {
    ASSERT_FALSE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.error(), expected);
  }
  // The item written before is still found: reading needs no default collection.
  expect_text(run("get_api_key", {{"provider", "openai"}}), "stored while there was one");
}

}  // namespace
}  // namespace corvala::credentials
