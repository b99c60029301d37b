// The key and session commands over the real Secret Service (gnome-keyring on
// a private session bus, set up by tests/support/with-keyring).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "keyring_daemon.hpp"
#include "support/test_app.hpp"

namespace corvala::credentials {
namespace {

using corvala::testing::Answer;
using corvala::testing::expect_null;
using corvala::testing::expect_text;
using corvala::testing::call;
using json::Value;
using testing::KeyringDaemon;
using testing::run_tool;

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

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
  KeyringDaemon keyring;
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

// A keyring locked behind the program's back is asked to be unlocked (the
// desktop prompts the person); while it stays locked, reading and deleting
// say so, where "no key" or "deleted" would tell the page that the key is
// gone. Once an unlocked keyring is back, the same items are there.
TEST_F(Keyring, ALockedKeyringIsNeverTakenForAMissingKey) {
  // The prompt to unlock ends at once: the keyring stays locked.
  ASSERT_TRUE(testing::prompts_end_at_once());
  KeyringDaemon keyring;
  const std::string locked = "The keyring is locked: unlock it in the desktop's keyring settings, then try again";
  const std::array<std::pair<const char*, ::testing::AssertionResult (*)()>, 2> lockings = {{
      {"locked by the desktop", testing::lock_login_keyring},
      // The bus starts a daemon of its own at the next call, with the keyring locked.
      {"the daemon died", testing::stop_secret_service},
  }};
  for (const auto& [how, lock] : lockings) {
    SCOPED_TRACE(how);
    expect_null(run("store_api_key", {{"provider", "openai"}, {"key", "kept key"}}));
    expect_null(run("store_session", {{"token", "kept token"}}));
    ASSERT_TRUE(lock());

    expect_error(run("get_api_key", {{"provider", "openai"}}), "Failed to retrieve credential: openai: " + locked);
    expect_error(run("get_session"), "Failed to retrieve credential: session: " + locked);
    expect_error(run("delete_api_key", {{"provider", "openai"}}), "Failed to delete credential: openai: " + locked);
    expect_error(run("clear_session"), "Failed to delete credential: session: " + locked);
    // What was never stored is still no key.
    expect_null(run("get_api_key", {{"provider", "google"}}));
    expect_null(run("delete_api_key", {{"provider", "google"}}));
    auto stored = run("store_api_key", {{"provider", "openai"}, {"key", "new key"}});
    ASSERT_FALSE(stored.ok);
    EXPECT_NE(stored.error().find("locked"), std::string::npos) << stored.error();

    ASSERT_TRUE(keyring.restart());
    expect_text(run("get_api_key", {{"provider", "openai"}}), "kept key");
    expect_text(run("get_session"), "kept token");
  }
}

TEST_F(Keyring, SaysSoWhenThereIsNoKeyringToStoreInto) {
  // Without a default collection gnome-keyring asks, through a prompter that
  // the bus starts, for a new keyring; with no display the prompter ends at
  // once and the store fails, even where the test run has a display.
  ASSERT_TRUE(testing::prompts_end_at_once());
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
