// A key accepted by the provider lands in the real keyring, trimmed.
#include <gtest/gtest.h>

#include <chrono>

#include "credentials/keychain.hpp"
#include "llm/commands.hpp"
#include "llm/provider_check.hpp"
#include "support/fake_http_server.hpp"
#include "support/run_task.hpp"
#include "support/test_app.hpp"

namespace corvala::llm {
namespace {

using namespace std::chrono_literals;
using corvala::testing::FakeHttpServer;
using corvala::testing::RecordedRequest;
using corvala::testing::Reply;

TEST(ValidatedKeyInKeyring, IsSavedTrimmedAndReadBackByGetApiKey) {
  FakeHttpServer server([](const RecordedRequest&) { return Reply::json(200, "{}"); });
  auto app = corvala::testing::make_app();
  auto stored = corvala::testing::call(app, "store_api_key", {{"provider", "anthropic"}, {"key", " untrimmed "}});
  ASSERT_TRUE(stored.ok) << stored.value.dump();

  // The app's own keychain, which the commands above and below use too.
  auto keychain = *app->state<credentials::Keychain>("keychain", "store_validated_api_key");
  auto answer = corvala::testing::run_task(
      store_validated_api_key(keychain, "Anthropic", "\t sk-ant-0123456789 \n", {server.base_url(), server.base_url(), 5s, {}}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["valid"], true);
  auto read = corvala::testing::call(app, "get_api_key", {{"provider", "anthropic"}});
  ASSERT_TRUE(read.ok) << read.value.dump();
  EXPECT_EQ(read.value, "sk-ant-0123456789");
}

}  // namespace
}  // namespace corvala::llm
