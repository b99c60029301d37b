// The six key and session commands, through the real dispatcher, over an
// in-memory keyring that can be told to fail.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "support/memory_credential_store.hpp"
#include "support/test_app.hpp"

namespace corvala::credentials {
namespace {

using corvala::testing::Answer;
using corvala::testing::expect_error;
using corvala::testing::expect_null;
using corvala::testing::expect_text;
using corvala::testing::call;
using corvala::testing::make_app;
using Operation = corvala::testing::MemoryCredentialStore::Operation;
using json::Value;

// Every item is kept under this service; the tests read the accounts "api_key_<provider>" and
// "session_token" under it.
constexpr const char* kService = "corvala-desktop";
// A secret put into the store or passed in arguments, so the failure tests can check it never
// shows up in an answer or on stderr.
constexpr const char* kCanary = "sk-CANARY-7f3e9a1c";
// The answer every command gives when the store could not be built.
constexpr const char* kNoStore =
    "Failed to store credential: Failed to create entry: No default store has been set, so cannot "
    "search or create entries";

// Each test gets its own memory store and an app whose credential builder hands out that store.
class CredentialCommands : public ::testing::Test {
 protected:
  Answer run(const char* command, Value arguments = Value::object()) {
    return call(app_, command, std::move(arguments));
  }
  corvala::testing::MemoryCredentialStore& store() { return *start_.store; }
  // How many times the app ran the builder.
  int builds() const { return *start_.builds; }

  // Declared before app_ so it is built first, because app_'s initializer reads start_.builder.
  corvala::testing::MemoryStoreStart start_ = corvala::testing::memory_store_start();
  std::shared_ptr<shell::HeadlessApp> app_ = make_app({.credential_store = start_.builder});
};

// Storing twice keeps the second key, and reading or deleting a key that is absent answers null
// rather than an error.
TEST_F(CredentialCommands, StoreReadAndDeleteEveryProviderKey) {
  for (const char* provider : {"openai", "anthropic", "google"}) {
    SCOPED_TRACE(provider);
    const std::string account = std::string("api_key_") + provider;
    expect_null(run("get_api_key", {{"provider", provider}}));  // never stored
    expect_null(run("store_api_key", {{"provider", provider}, {"key", "first"}}));
    expect_null(run("store_api_key", {{"provider", provider}, {"key", std::string("key-") + provider}}));
    EXPECT_EQ(store().item(kService, account), std::string("key-") + provider);
    expect_text(run("get_api_key", {{"provider", provider}}), std::string("key-") + provider);
    expect_null(run("delete_api_key", {{"provider", provider}}));
    EXPECT_EQ(store().item(kService, account), std::nullopt);
    expect_null(run("get_api_key", {{"provider", provider}}));
    expect_null(run("delete_api_key", {{"provider", provider}}));  // already gone
  }
  // All 21 commands across the three providers ran the builder once.
  EXPECT_EQ(builds(), 1);
}

// The same round trip for the session token, ending with an empty store.
TEST_F(CredentialCommands, StoreReadAndClearTheSession) {
  expect_null(run("get_session"));
  expect_null(run("store_session", {{"token", "tok-1"}}));
  EXPECT_EQ(store().item(kService, "session_token"), "tok-1");
  expect_text(run("get_session"), "tok-1");
  expect_null(run("clear_session"));
  expect_null(run("get_session"));
  expect_null(run("clear_session"));
  EXPECT_EQ(store().size(), 0u);
}

TEST_F(CredentialCommands, KeysAndTokensAreKeptExactlyAsPassed) {
  // Leading and trailing blanks, an empty string and non-ASCII characters all come back unchanged,
  // so nothing is trimmed or normalised.
  for (const char* value : {"  sk-with blanks \n", "", "\u00A0key\u3000"}) {
    expect_null(run("store_api_key", {{"provider", "openai"}, {"key", value}}));
    expect_text(run("get_api_key", {{"provider", "openai"}}), value);
    expect_null(run("store_session", {{"token", value}}));
    expect_text(run("get_session"), value);
  }
}

// Provider names match without regard to case, and both the account name and the error text use
// the lower-case form.
TEST_F(CredentialCommands, ProviderNamesInCapitalsWorkAndMessagesWriteThemInLowerCase) {
  expect_null(run("store_api_key", {{"provider", "Google"}, {"key", "g-key"}}));
  EXPECT_EQ(store().item(kService, "api_key_google"), "g-key");
  expect_text(run("get_api_key", {{"provider", "GOOGLE"}}), "g-key");
  // From here every get fails, so the provider name in the message can be checked.
  store().fail(Operation::Get, "the collection is locked");
  expect_error(run("get_api_key", {{"provider", "GoOgLe"}}),
               "Failed to retrieve credential: google: the collection is locked");
}

TEST_F(CredentialCommands, RefusedProviderNamesTouchNoItemButStartTheStore) {
  store().put(kService, "api_key_openai", "kept");
  // Names with blanks are refused rather than trimmed, as are the empty name and a provider
  // outside the three.
  for (const char* name : {" openai", "OpenAI ", "", "mistral"}) {
    const std::string text = std::string("Unknown provider: ") + name + ". Supported: openai, anthropic, google";
    expect_error(run("store_api_key", {{"provider", name}, {"key", kCanary}}), text);
    expect_error(run("get_api_key", {{"provider", name}}), text);
    expect_error(run("delete_api_key", {{"provider", name}}), text);
  }
  EXPECT_EQ(store().size(), 1u);
  EXPECT_EQ(store().item(kService, "api_key_openai"), "kept");
  // The refused calls still ran the builder, once, and left the kept item alone.
  EXPECT_EQ(builds(), 1);
}

// One row of the failure table: the command and its JSON arguments, the store operation made to
// fail, the text the store fails with, and the expected error answer.
struct FailureCase {
  const char* command;
  const char* arguments;
  Operation failing;
  const char* library_text;
  const char* answer;  // nullptr: answers null
};

// Lets googletest print a row by its command and store text instead of raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.command << " " << c.library_text; }

class CredentialFailures : public CredentialCommands,
                           public ::testing::WithParamInterface<FailureCase> {};

// Both items hold the canary, so a command that leaks what it read, or what it was given, is
// caught in the answer or in stderr.
TEST_P(CredentialFailures, AnswerTheirTextAndNeverTheSecret) {
  const auto& c = GetParam();
  store().put(kService, "api_key_openai", kCanary);
  store().put(kService, "session_token", kCanary);
  store().fail(c.failing, c.library_text);
  ::testing::internal::CaptureStderr();
  auto answer = run(c.command, Value::parse(c.arguments));
  // Collected before any expectation, so the capture ends whatever the outcome.
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  if (c.answer) {
    expect_error(answer, c.answer);
  } else {
    expect_null(answer);
  }
  // Checks the whole answer, null or error, for the secret.
  EXPECT_EQ(answer.value.dump().find(kCanary), std::string::npos);
  EXPECT_EQ(diagnostics.find(kCanary), std::string::npos) << diagnostics;
}

constexpr const char* kStoreKey = R"({"provider":"openai","key":"sk-CANARY-7f3e9a1c"})";
constexpr const char* kStoreToken = R"({"token":"sk-CANARY-7f3e9a1c"})";
constexpr const char* kOpenAi = R"({"provider":"OpenAI"})";
constexpr const char* kNone = "{}";
// The common answer when an entry cannot be opened.
constexpr const char* kRefused = "Failed to store credential: Failed to create entry: access refused";

// Set, Get and Delete failures are prefixed with the action and the lower-case provider or
// "session". An open-entry failure gets the store-creation prefix even for reads and deletes, and
// even when its text says no match. Read and delete failures whose text means not found, written
// in any case, answer null.
INSTANTIATE_TEST_SUITE_P(
    Texts, CredentialFailures,
    ::testing::Values(
        FailureCase{"store_api_key", kStoreKey, Operation::Set, "locked", "Failed to store credential: openai: locked"},
        FailureCase{"get_api_key", kOpenAi, Operation::Get, "locked", "Failed to retrieve credential: openai: locked"},
        FailureCase{"delete_api_key", kOpenAi, Operation::Delete, "locked",
                    "Failed to delete credential: openai: locked"},
        FailureCase{"store_session", kStoreToken, Operation::Set, "locked",
                    "Failed to store credential: session: locked"},
        FailureCase{"get_session", kNone, Operation::Get, "locked", "Failed to retrieve credential: session: locked"},
        FailureCase{"clear_session", kNone, Operation::Delete, "locked",
                    "Failed to delete credential: session: locked"},
        // Opening the entry fails: the store kind of error, whatever the command.
        FailureCase{"store_api_key", kStoreKey, Operation::OpenEntry, "access refused", kRefused},
        FailureCase{"get_api_key", kOpenAi, Operation::OpenEntry, "access refused", kRefused},
        FailureCase{"delete_api_key", kOpenAi, Operation::OpenEntry, "access refused", kRefused},
        FailureCase{"store_session", kStoreToken, Operation::OpenEntry, "access refused", kRefused},
        FailureCase{"get_session", kNone, Operation::OpenEntry, "No matching credential found",
                    "Failed to store credential: Failed to create entry: No matching credential found"},
        FailureCase{"clear_session", kNone, Operation::OpenEntry, "access refused", kRefused},
        // A read or delete whose failure means "not found" answers null.
        FailureCase{"get_api_key", kOpenAi, Operation::Get, "Item NOT FOUND", nullptr},
        FailureCase{"get_session", kNone, Operation::Get, "no entry for this account", nullptr},
        FailureCase{"delete_api_key", kOpenAi, Operation::Delete, "No Password stored", nullptr},
        FailureCase{"clear_session", kNone, Operation::Delete, "no matching item", nullptr}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
      // Several rows share a command, so the index keeps the test names unique.
      return std::string(info.param.command) + "_" + std::to_string(info.index);
    });

// Without a store every command fails as when the entry cannot be opened, and
// each tries the start again first; only the first failure is written out.
TEST(CredentialStart, AFailedStartWarnsOnceAndEachLaterCommandTriesAgain) {
  // Every attempt fails with this text and counts in attempts.
  auto failing = corvala::testing::failing_store_start("Could not connect: no session bus");
  auto attempts = failing.attempts;
  auto app = make_app({.credential_store = failing.builder});
  ::testing::internal::CaptureStderr();
  // One call of each of the six commands, in order, each expected to try the start again.
  std::vector<Answer> answers = {
      call(app, "get_session", Value::object()),
      call(app, "store_session", {{"token", kCanary}}),
      call(app, "clear_session", Value::object()),
      call(app, "store_api_key", {{"provider", "openai"}, {"key", kCanary}}),
      call(app, "get_api_key", {{"provider", "Anthropic"}}),
      call(app, "delete_api_key", {{"provider", "google"}}),
  };
  // Refused for its provider name, yet it still counts as an attempt, making seven.
  auto refused = call(app, "get_api_key", {{"provider", "gemini"}});
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  for (const auto& answer : answers) expect_error(answer, kNoStore);
  expect_error(refused, "Unknown provider: gemini. Supported: openai, anthropic, google");
  // Only one warning line is written, though every call failed to start.
  EXPECT_EQ(diagnostics, "Warning: Failed to initialize native credential store: Could not connect: no session bus\n");
  EXPECT_EQ(*attempts, 7);
}

// The keyring was not there at the first call and came up afterwards: the
// next call starts the store and works, and later calls start nothing more.
TEST(CredentialStart, AKeyringThatComesUpAfterAFailedStartServesTheNextCall) {
  // Fails the first attempt, and the test sets comes_up before the second.
  auto late = corvala::testing::failing_store_start("The name org.freedesktop.secrets was not provided");
  // Put straight into the store, so the read after it comes up has something to find.
  late.store->put(kService, "session_token", "tok");
  auto app = make_app({.credential_store = late.builder});
  ::testing::internal::CaptureStderr();
  expect_error(call(app, "get_session", Value::object()), kNoStore);
  *late.comes_up = true;
  expect_text(call(app, "get_session", Value::object()), "tok");
  expect_null(call(app, "store_api_key", {{"provider", "openai"}, {"key", "k"}}));
  expect_text(call(app, "get_api_key", {{"provider", "openai"}}), "k");
  ::testing::internal::GetCapturedStderr();
  // One attempt for the failed start and one for the start that worked; the later commands reuse
  // the built store.
  EXPECT_EQ(*late.attempts, 2);
}

// Every caller waits for the start under way and takes its outcome: one
// store is built, or, when the keyring cannot be reached, all fail and one
// warning is written.
TEST(CredentialStart, ConcurrentFirstUsesShareTheStart) {
  // Runs the same race with a builder that works and with one that always fails.
  for (bool start_fails : {false, true}) {
    SCOPED_TRACE(start_fails ? "failing start" : "working start");
    std::shared_ptr<std::atomic<int>> starts;
    credentials::StoreBuilder builder;
    if (start_fails) {
      auto failing = corvala::testing::failing_store_start("unreachable");
      starts = failing.attempts;
      builder = failing.builder;
    } else {
      auto start = corvala::testing::memory_store_start();
      start.store->put(kService, "session_token", "tok");
      starts = start.builds;
      builder = start.builder;
    }
    auto app = make_app({.credential_store = builder});
    // Twelve threads call get_session at once.
    constexpr int kCallers = 12;
    std::vector<Answer> answers(kCallers);
    // Each thread waits here until all twelve have arrived, so the calls begin together.
    std::latch ready(kCallers);
    ::testing::internal::CaptureStderr();
    {
      std::vector<std::jthread> callers;
      for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
          ready.arrive_and_wait();
          answers[static_cast<std::size_t>(i)] = call(app, "get_session", Value::object());
        });
      }
    }
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    for (const auto& answer : answers) {
      if (start_fails) {
        expect_error(answer, kNoStore);
      } else {
        expect_text(answer, "tok");
      }
    }
    if (start_fails) {
      // Callers that arrive while a start is under way share it, but one that comes after a failed
      // start tries again, so the count lies between 1 and 12.
      EXPECT_GE(*starts, 1);
      EXPECT_LE(*starts, kCallers);
      // Even with several attempts, only one warning is written.
      EXPECT_EQ(diagnostics, "Warning: Failed to initialize native credential store: unreachable\n");
    } else {
      // A working start is shared by all twelve callers.
      EXPECT_EQ(*starts, 1);
      EXPECT_EQ(diagnostics, "");
    }
  }
}

}  // namespace
}  // namespace corvala::credentials
