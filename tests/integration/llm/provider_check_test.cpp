// validate_provider_key against scripted providers on the loopback host.
#include <gtest/gtest.h>

#include <chrono>

#include "llm/provider_check.hpp"
#include "support/fake_http_server.hpp"
#include "support/run_task.hpp"

namespace corvala::llm {
namespace {

using namespace std::chrono_literals;
using corvala::testing::FakeHttpServer;
using corvala::testing::RecordedRequest;
using corvala::testing::Reply;
using corvala::testing::run_task;

constexpr const char* kKey = "sk-CANARY-1234567890";

// What a check answered, as the page would see it: the result's JSON or the error text.
struct Outcome {
  std::optional<std::string> result;
  std::optional<std::string> error;

  std::string all() const { return result.value_or("") + error.value_or(""); }
};

ProviderEndpoints loopback(const FakeHttpServer& server, std::chrono::milliseconds limit = 5s) {
  return ProviderEndpoints{server.base_url(), server.base_url(), limit, {}};
}

Outcome check(std::string provider, std::string key, ProviderEndpoints endpoints) {
  ::testing::internal::CaptureStderr();
  auto answer = run_task(validate_provider_key(std::move(provider), std::move(key), std::move(endpoints)));
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(diagnostics.find("CANARY"), std::string::npos) << diagnostics;
  Outcome outcome;
  if (answer) {
    outcome.result = write_validation_result(*answer).dump();
  } else {
    outcome.error = answer.error();
  }
  EXPECT_EQ(outcome.all().find("CANARY"), std::string::npos) << outcome.all();
  return outcome;
}

std::string refused(const char* provider, const std::string& message) {
  return json::Record{{"valid", false}, {"provider", provider}, {"message", message}}.dump();
}
std::string accepted(const char* provider) {
  return json::Record{{"valid", true}, {"provider", provider}, {"message", nullptr}}.dump();
}
constexpr const char* kAuthFailed = "Authentication failed: the API key was rejected by the provider.";

// A reply whose body never comes: reading it would run into the time limit.
Reply head_only(unsigned status) {
  Reply reply = Reply::json(status, R"({"error":{"message":"never read"}})");
  reply.stall_after = 0;
  return reply;
}

struct ReplyCase {
  const char* name;
  const char* provider;
  Reply reply;
  std::string answer;  // the result's JSON
};

void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class ProviderReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ProviderReplies, AreJudged) {
  const auto& c = GetParam();
  FakeHttpServer server([&](const RecordedRequest&) { return c.reply; });
  // A short limit: a body that is read when it should not be shows up as a time-out.
  auto outcome = check(c.provider, kKey, loopback(server, 1500ms));
  EXPECT_EQ(outcome.result, c.answer) << outcome.all();
  EXPECT_EQ(server.request_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProviderReplies,
    ::testing::Values(
        ReplyCase{"openai_200_body_unread", "openai", head_only(200), accepted("openai")},
        ReplyCase{"anthropic_204", "anthropic", Reply::text(204, ""), accepted("anthropic")},
        ReplyCase{"openai_401_body_unread", "openai", head_only(401), refused("openai", kAuthFailed)},
        ReplyCase{"anthropic_403_body_unread", "anthropic", head_only(403), refused("anthropic", kAuthFailed)},
        ReplyCase{"openai_400_authentication", "openai",
                  Reply::json(400, R"({"error":{"message":"Invalid authentication","type":"invalid_request_error"}})"),
                  refused("openai", "Provider error (400): Invalid authentication")},
        ReplyCase{"anthropic_400_x_api_key", "anthropic",
                  Reply::json(400, R"({"type":"error","error":{"type":"invalid_request_error","message":"Invalid X-API-Key"}})"),
                  refused("anthropic", kAuthFailed)},
        ReplyCase{"anthropic_400_api_key", "anthropic", Reply::json(400, R"({"error":{"message":"Bad API KEY"}})"),
                  refused("anthropic", kAuthFailed)},
        ReplyCase{"anthropic_400_authentication", "anthropic",
                  Reply::json(400, R"({"error":{"message":"AUTHENTICATION_ERROR"}})"), refused("anthropic", kAuthFailed)},
        ReplyCase{"anthropic_400_other", "anthropic", Reply::json(400, R"({"error":{"message":"model: not found"}})"),
                  refused("anthropic", "Provider error (400): model: not found")},
        ReplyCase{"anthropic_400_no_envelope", "anthropic", Reply::text(400, "\n  missing api key\n"),
                  refused("anthropic", kAuthFailed)},
        ReplyCase{"openai_400_no_envelope", "openai", Reply::text(400, "  something odd \n"),
                  refused("openai", "Provider error (400): something odd")},
        ReplyCase{"openai_502_html", "openai",
                  Reply::text(502, "<html><body><h1>Bad Gateway</h1></body></html>\n", "text/html"),
                  refused("openai", "Provider error (502): <html><body><h1>Bad Gateway</h1></body></html>")},
        ReplyCase{"openai_numeric_code", "openai", Reply::json(400, R"({"error":{"message":"m","code":7}})"),
                  refused("openai", R"(Provider error (400): {"error":{"message":"m","code":7}})")},
        ReplyCase{"openai_429", "openai",
                  Reply::json(429, R"({"error":{"message":"Rate limit reached","type":"requests","code":"rate_limit_exceeded"}})"),
                  refused("openai", "Provider error (429): Rate limit reached")},
        ReplyCase{"anthropic_500", "anthropic", Reply::json(500, R"({"type":"error","error":{"type":"api_error","message":"Internal server error"}})"),
                  refused("anthropic", "Provider error (500): Internal server error")},
        ReplyCase{"latin1_body", "openai", Reply::text(503, "caf\xE9", "text/plain; charset=ISO-8859-1"),
                  refused("openai", "Provider error (503): caf\u00E9")}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(ProviderRequests, CarryTheTrimmedKeyInTheProvidersForm) {
  FakeHttpServer server([](const RecordedRequest&) { return Reply::json(200, "{}"); });
  EXPECT_EQ(check("OpenAI", std::string(" \n") + kKey + "\t\n", loopback(server)).result, accepted("openai"));
  EXPECT_EQ(check("ANTHROPIC", std::string("\u00A0") + kKey + " ", loopback(server)).result, accepted("anthropic"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);

  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/models");
  EXPECT_EQ(requests[0].header("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(requests[0].body, "");

  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/v1/messages");
  EXPECT_EQ(requests[1].header("x-api-key"), kKey);
  EXPECT_EQ(requests[1].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(requests[1].header("content-type"), "application/json");
  EXPECT_EQ(requests[1].body,
            R"({"model":"claude-3-haiku-20240307","max_tokens":1,"messages":[{"role":"user","content":"ping"}]})");
  std::vector<std::string> order;
  for (const auto& [name, value] : requests[1].headers) {
    if (name == "x-api-key" || name == "anthropic-version" || name == "content-type") order.push_back(name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"x-api-key", "anthropic-version", "content-type"}));
}

TEST(ProviderRequests, KeysJudgedWithoutARequest) {
  FakeHttpServer server([](const RecordedRequest&) { return Reply::json(200, "{}"); });
  const std::string google = refused("google", "Provider error (0): Google provider validation is not yet supported");
  for (const char* key : {"", "short", kKey, " \n"}) {
    EXPECT_EQ(check("Google", key, loopback(server)).result, google) << key;
  }
  EXPECT_EQ(check("openai", "sk-CANARY", loopback(server)).result,  // 9 bytes
            refused("openai", "API key is too short to be valid"));
  EXPECT_EQ(check("anthropic", " \u00A0\n", loopback(server)).result, refused("anthropic", "API key is empty"));
  EXPECT_EQ(check("gemini", kKey, loopback(server)).error,
            "Unknown provider: gemini. Supported: openai, anthropic, google");
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(check("openai", "sk-CANARY1", loopback(server)).result, accepted("openai"));  // 10 bytes
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(ProviderRequests, AKeyWithALineBreakInsideIsNeverSent) {
  FakeHttpServer server([](const RecordedRequest&) { return Reply::json(200, "{}"); });
  for (const char* provider : {"openai", "anthropic"}) {
    auto outcome = check(provider, "sk-CANARY-12\r\nX-Injected: 1", loopback(server));
    ASSERT_TRUE(outcome.error) << outcome.all();
    EXPECT_TRUE(outcome.error->starts_with("Network error while validating key: ")) << *outcome.error;
  }
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST(ProviderRequests, AClientThatCannotBeBuiltIsNoJudgement) {
  FakeHttpServer server([](const RecordedRequest&) { return Reply::json(200, "{}"); });
  ProviderEndpoints endpoints = loopback(server);
  endpoints.extra_root_certificates = {"not a certificate"};
  // The client is built before the key's form is looked at.
  for (const char* key : {kKey, "short"}) {
    auto outcome = check("anthropic", key, endpoints);
    ASSERT_TRUE(outcome.error) << outcome.all();
    EXPECT_TRUE(outcome.error->starts_with("Failed to initialise HTTP client: ")) << *outcome.error;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(ProviderRequests, NoAnswerInTimeIsATimeOut) {
  Reply silent;
  silent.stall_head = true;
  FakeHttpServer server([&](const RecordedRequest&) { return silent; });
  for (const char* provider : {"openai", "anthropic"}) {
    EXPECT_EQ(check(provider, kKey, loopback(server, 300ms)).error, "Validation request timed out. Please try again.");
  }
}

TEST(ProviderRequests, ARefusedConnectionIsANetworkError) {
  ProviderEndpoints endpoints;
  {
    FakeHttpServer server([](const RecordedRequest&) { return Reply::json(200, "{}"); });
    endpoints = loopback(server);
  }  // nobody listens on that port any more
  for (const char* provider : {"openai", "anthropic"}) {
    auto outcome = check(provider, kKey, endpoints);
    ASSERT_TRUE(outcome.error) << outcome.all();
    EXPECT_TRUE(outcome.error->starts_with("Network error while validating key: connection error: ")) << *outcome.error;
  }
}

TEST(ProviderRequests, GoOverTlsTrustingTheGivenAuthority) {
  auto certificates = corvala::testing::TestCertificates::generate();
  FakeHttpServer server([](const RecordedRequest& request) { return Reply::json(request.tls ? 200 : 400, "{}"); },
                        corvala::testing::ServerOptions{0, certificates});
  ProviderEndpoints endpoints{server.base_url(), server.base_url(), 5s, {certificates.ca_pem}};
  ASSERT_TRUE(endpoints.openai_base.starts_with("https://"));
  EXPECT_EQ(check("openai", kKey, endpoints).result, accepted("openai"));
  EXPECT_EQ(check("anthropic", kKey, endpoints).result, accepted("anthropic"));

  // Without the test authority the server is not trusted: no judgement.
  endpoints.extra_root_certificates.clear();
  auto untrusted = check("openai", kKey, endpoints);
  ASSERT_TRUE(untrusted.error) << untrusted.all();
  EXPECT_TRUE(untrusted.error->starts_with("Network error while validating key: ")) << *untrusted.error;
}

}  // namespace
}  // namespace corvala::llm
