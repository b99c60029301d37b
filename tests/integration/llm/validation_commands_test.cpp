// validate_api_key and store_validated_api_key against a scripted provider,
// over the in-memory keyring.
#include <gtest/gtest.h>

#include <chrono>

#include "credentials/keychain.hpp"
#include "llm/commands.hpp"
#include "llm/provider_check.hpp"
#include "support/fake_http_server.hpp"
#include "support/memory_credential_store.hpp"
#include "support/run_task.hpp"
#include "support/test_app.hpp"

namespace corvala::llm {
namespace {

using namespace std::chrono_literals;
using corvala::testing::FakeHttpServer;
using corvala::testing::RecordedRequest;
using corvala::testing::Reply;
using corvala::testing::run_task;
using Operation = corvala::testing::MemoryCredentialStore::Operation;

constexpr const char* kService = "corvala-desktop";
constexpr const char* kGoodKey = "sk-CANARY-good-0123456789";
constexpr const char* kBadKey = "sk-CANARY-bad-0123456789";

// A provider that accepts exactly kGoodKey, as either provider.
Reply judge(const RecordedRequest& request) {
  const auto key = request.header("x-api-key").value_or(request.header("authorization").value_or(""));
  if (key == kGoodKey || key == std::string("Bearer ") + kGoodKey) return Reply::json(200, "{}");
  return Reply::json(401, R"({"error":{"message":"Incorrect API key"}})");
}

class ValidationCommands : public ::testing::Test {
 protected:
  ProviderEndpoints endpoints() const { return {server_.base_url(), server_.base_url(), 5s, {}}; }

  shell::CommandResult store_validated(const char* provider, std::string key) {
    return capture(store_validated_api_key(keychain_, provider, std::move(key), endpoints()));
  }
  shell::CommandResult validate(const char* provider, std::string key) {
    return capture(validate_api_key(provider, std::move(key), endpoints()));
  }
  // Runs a command and checks that no key shows up in its answer or on standard error.
  shell::CommandResult capture(Task<shell::CommandResult> command) {
    ::testing::internal::CaptureStderr();
    auto answer = run_task(std::move(command));
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(diagnostics.find("CANARY"), std::string::npos) << diagnostics;
    const std::string shown = answer ? answer->dump() : answer.error();
    EXPECT_EQ(shown.find("CANARY"), std::string::npos) << shown;
    return answer;
  }

  std::optional<std::string> saved(const char* account) const { return installed_.store->item(kService, account); }

  FakeHttpServer server_{judge};
  corvala::testing::MemoryStoreStart installed_ = corvala::testing::memory_store_start();
  std::shared_ptr<credentials::Keychain> keychain_ = std::make_shared<credentials::Keychain>(installed_.builder);
};

const json::Record kAccepted = {{"valid", true}, {"provider", "openai"}, {"message", nullptr}};
const json::Record kRefused = {{"valid", false},
                               {"provider", "openai"},
                               {"message", "Authentication failed: the API key was rejected by the provider."}};

TEST_F(ValidationCommands, AnAcceptedKeyIsSavedTrimmedAndReplacesTheEarlierOne) {
  installed_.store->put(kService, "api_key_openai", "earlier");
  auto answer = store_validated("OpenAI", std::string(" \n") + kGoodKey + "\r\n");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, kAccepted);
  EXPECT_EQ(saved("api_key_openai"), kGoodKey);
}

TEST_F(ValidationCommands, ARefusedOrMalformedKeyKeepsTheEarlierOne) {
  installed_.store->put(kService, "api_key_openai", "earlier");
  auto refused = store_validated("openai", kBadKey);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(*refused, kRefused);
  auto malformed = store_validated("openai", " short ");
  ASSERT_TRUE(malformed) << malformed.error();
  EXPECT_EQ((*malformed)["message"], "API key is too short to be valid");
  auto google = store_validated("google", kGoodKey);
  ASSERT_TRUE(google) << google.error();
  EXPECT_EQ((*google)["valid"], false);
  EXPECT_EQ(saved("api_key_openai"), "earlier");
  EXPECT_EQ(saved("api_key_google"), std::nullopt);
  EXPECT_EQ(server_.request_count(), 1u);  // the refused key only
}

TEST_F(ValidationCommands, NoJudgementSavesNothing) {
  server_.set_handler([](const RecordedRequest&) {
    Reply silent;
    silent.stall_head = true;
    return silent;
  });
  auto answer = capture(store_validated_api_key(keychain_, "anthropic", kGoodKey, {server_.base_url(), server_.base_url(), 200ms, {}}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Validation request timed out. Please try again.");
  EXPECT_EQ(installed_.store->size(), 0u);

  auto unknown = store_validated("Mistral ", kGoodKey);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown provider: Mistral . Supported: openai, anthropic, google");
  EXPECT_EQ(server_.request_count(), 1u);  // the silent one; none for the unknown name
}

TEST_F(ValidationCommands, AKeyringFailureAfterAnAcceptedCheckIsTheAnswer) {
  installed_.store->fail(Operation::Set, "the collection is locked");
  auto answer = store_validated("openai", kGoodKey);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Failed to store API key: Failed to store credential: openai: the collection is locked");

  auto failing = std::make_shared<credentials::Keychain>(
      corvala::testing::failing_store_start("Could not connect: no bus").builder);
  ::testing::internal::CaptureStderr();
  auto no_store = run_task(store_validated_api_key(failing, "openai", kGoodKey, endpoints()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Warning: Failed to initialize native credential store: Could not connect: no bus\n");
  ASSERT_FALSE(no_store);
  EXPECT_EQ(no_store.error(),
            "Failed to store API key: Failed to store credential: Failed to create entry: No default store has "
            "been set, so cannot search or create entries");
}

TEST_F(ValidationCommands, ValidatingAloneNeitherSavesNorStartsTheStore) {
  auto answer = validate("openai", kGoodKey);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, kAccepted);
  auto refused = validate("openai", kBadKey);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(*refused, kRefused);
  EXPECT_EQ(*installed_.builds, 0);
  EXPECT_EQ(installed_.store->size(), 0u);

  auto app = corvala::testing::make_app({.credential_store = installed_.builder});
  auto read = corvala::testing::call(app, "get_api_key", {{"provider", "openai"}});
  EXPECT_TRUE(read.ok && read.value.is_null()) << read.value.dump();
  EXPECT_EQ(*installed_.builds, 1);
}

// Through the dispatcher the commands use the public endpoints: only the
// answers that make no request can be shown here.
TEST_F(ValidationCommands, TheDispatcherReachesBothCommands) {
  auto app = corvala::testing::make_app({.credential_store = installed_.builder});
  for (const char* command : {"validate_api_key", "store_validated_api_key"}) {
    auto google = corvala::testing::call(app, command, {{"provider", "GOOGLE"}, {"key", kGoodKey}});
    ASSERT_TRUE(google.ok) << google.value.dump();
    EXPECT_EQ(google.value.dump(),
              R"({"valid":false,"provider":"google","message":"Provider error (0): Google provider validation is not yet supported"})");
    auto unknown = corvala::testing::call(app, command, {{"provider", ""}, {"key", kGoodKey}});
    EXPECT_EQ(unknown.error(), "Unknown provider: . Supported: openai, anthropic, google");
  }
  EXPECT_EQ(installed_.store->size(), 0u);
}

}  // namespace
}  // namespace corvala::llm
