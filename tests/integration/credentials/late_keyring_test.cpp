// The keyring comes up only after the program's first key call (the desktop
// starts it late, or the person unlocks it in a daemon that replaces the
// first): the calls after that use it. Run through
// tests/support/with-late-keyring: a private session bus on which no Secret
// Service runs and the bus can start none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "keyring_daemon.hpp"
#include "support/test_app.hpp"

namespace corvala::credentials {
namespace {

using corvala::testing::call;
using corvala::testing::expect_error;
using corvala::testing::expect_null;
using corvala::testing::expect_text;
using json::Value;
using testing::KeyringDaemon;

constexpr const char* kNoStore =
    "Failed to store credential: Failed to create entry: No default store has been set, so cannot "
    "search or create entries";
constexpr const char* kNoKeyring =
    "Failed to store credential: openai: No keyring to store into: create a keyring, or unlock one, in the "
    "desktop's keyring settings";

class LateKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run me through tests/support/with-late-keyring";
    ASSERT_FALSE(testing::secret_service_on_bus()) << "run me through tests/support/with-late-keyring";
    ASSERT_TRUE(testing::prompts_end_at_once());
  }

  // The key is stored and read back: the keyring that came up is in use.
  void expect_the_keyring_serves() {
    expect_null(call(app_, "store_api_key", {{"provider", "openai"}, {"key", "stored late"}}));
    expect_text(call(app_, "get_api_key", {{"provider", "openai"}}), "stored late");
    expect_null(call(app_, "store_session", {{"token", "late token"}}));
    expect_text(call(app_, "get_session", Value::object()), "late token");
  }

  std::shared_ptr<shell::HeadlessApp> app_ = corvala::testing::make_app();
  KeyringDaemon keyring_;
};

TEST_F(LateKeyring, NoSecretServiceAtTheFirstCall) {
  ::testing::internal::CaptureStderr();
  expect_error(call(app_, "get_api_key", {{"provider", "openai"}}), kNoStore);
  expect_error(call(app_, "store_api_key", {{"provider", "openai"}, {"key", "too early"}}), kNoStore);
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(diagnostics.starts_with("Warning: Failed to initialize native credential store: ")) << diagnostics;
  EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;

  ASSERT_TRUE(keyring_.restart());
  expect_the_keyring_serves();
}

TEST_F(LateKeyring, NoKeyringInTheSecretServiceAtTheFirstCall) {
  // A daemon started without the password, as the bus does: in this fresh
  // home it has no login keyring.
  ASSERT_TRUE(keyring_.restart(KeyringDaemon::Unlock::No));
  expect_null(call(app_, "get_api_key", {{"provider", "openai"}}));
  expect_error(call(app_, "store_api_key", {{"provider", "openai"}, {"key", "too early"}}), kNoKeyring);

  // The person logs in: a daemon with the unlocked keyring takes over.
  ASSERT_TRUE(keyring_.restart());
  expect_the_keyring_serves();
}

}  // namespace
}  // namespace corvala::credentials
