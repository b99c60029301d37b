// The parts of a key check that need no network: the key's form, what a
// refusal means, reply text decoding and the request and answer shapes.
#include <gtest/gtest.h>

#include <optional>

#include "llm/anthropic/anthropic_request.hpp"
#include "llm/key_format.hpp"
#include "llm/refusal.hpp"
#include "llm/reply_text.hpp"
#include "llm/validation_result.hpp"

namespace corvala::llm {
namespace {

using credentials::Provider;

TEST(CheckApiKeyFormat, CountsTheBytesOfTheTrimmedKey) {
  struct Case {
    const char* key;
    const char* refusal;  // nullptr: passes
  };
  for (auto [key, refusal] : {
           Case{"", "API key is empty"},
           Case{" \t\r\n", "API key is empty"},
           Case{"\u00A0\u3000", "API key is empty"},
           Case{"123456789", "API key is too short to be valid"},
           Case{"  123456789\n", "API key is too short to be valid"},
           Case{"\u00E9\u00E9\u00E9\u00E9", "API key is too short to be valid"},  // 8 bytes
           Case{"1234567890", nullptr},
           Case{"\u00E9\u00E9\u00E9\u00E9\u00E9", nullptr},  // 5 characters, 10 bytes
           Case{" k\ney-inside \n", nullptr},                  // only the ends are trimmed
       }) {
    auto checked = check_api_key_format(key);
    if (refusal) {
      ASSERT_FALSE(checked.has_value()) << key;
      EXPECT_EQ(checked.error().kind, LlmError::Kind::InvalidKeyFormat);
      EXPECT_EQ(checked.error().display(), refusal);
    } else {
      EXPECT_TRUE(checked.has_value()) << key;
    }
  }
}

struct RefusalCase {
  Provider provider;
  std::uint16_t status;
  const char* body;
  const char* shown;  // nullptr: authentication failed
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.status << " " << c.body; }

class JudgeRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(JudgeRefusal, GivesTheShownText) {
  const auto& c = GetParam();
  const LlmError error = judge_refusal(c.provider, c.status, c.body);
  EXPECT_TRUE(error.judges_key());
  if (c.shown) {
    EXPECT_EQ(error.kind, LlmError::Kind::ProviderResponse);
    EXPECT_EQ(error.display(), c.shown);
  } else {
    EXPECT_EQ(error.kind, LlmError::Kind::AuthenticationFailed);
    EXPECT_EQ(error.display(), "Authentication failed: the API key was rejected by the provider.");
  }
}

constexpr auto kOpenAi = Provider::OpenAi;
constexpr auto kAnthropic = Provider::Anthropic;

INSTANTIATE_TEST_SUITE_P(
    Replies, JudgeRefusal,
    ::testing::Values(
        RefusalCase{kOpenAi, 401, R"({"error":{"message":"Incorrect API key provided"}})", nullptr},
        RefusalCase{kAnthropic, 403, "not even read", nullptr},
        // An OpenAI 400 is never an authentication failure, whatever it says.
        RefusalCase{kOpenAi, 400,
                    R"({"error":{"message":"Invalid authentication credentials","type":"invalid_request_error","code":null}})",
                    "Provider error (400): Invalid authentication credentials"},
        RefusalCase{kAnthropic, 400,
                    R"({"type":"error","error":{"type":"invalid_request_error","message":"invalid x-api-key"}})",
                    nullptr},
        RefusalCase{kAnthropic, 400, R"({"error":{"message":"INVALID X-API-KEY"}})", nullptr},
        RefusalCase{kAnthropic, 400, R"({"error":{"message":"Authentication Error"}})", nullptr},
        RefusalCase{kAnthropic, 400, R"({"error":{"message":"Your API Key is not valid"}})", nullptr},
        RefusalCase{kAnthropic, 400, R"({"error":{"message":"max_tokens: must be positive"}})",
                    "Provider error (400): max_tokens: must be positive"},
        // Not an envelope: judged on the trimmed body text.
        RefusalCase{kAnthropic, 400, "  bad api key \n", nullptr},
        RefusalCase{kAnthropic, 400, "  bad request\r\n", "Provider error (400): bad request"},
        RefusalCase{kAnthropic, 404, R"({"error":{"message":"api key"}})", "Provider error (404): api key"},
        RefusalCase{kOpenAi, 500, "\n<html><body>Internal Server Error</body></html>\n",
                    "Provider error (500): <html><body>Internal Server Error</body></html>"},
        RefusalCase{kOpenAi, 400, R"( {"error":{"message":"m","code":42}} )",
                    R"(Provider error (400): {"error":{"message":"m","code":42}})"},
        RefusalCase{kOpenAi, 429, "\n {\"error\":{\"message\":\"Rate limit reached\",\"code\":\"rate_limit\"}}\n",
                    "Provider error (429): Rate limit reached"},
        RefusalCase{kOpenAi, 400, R"({"error":{"message":"a","message":"b"}})",
                    R"(Provider error (400): {"error":{"message":"a","message":"b"}})"},
        RefusalCase{kOpenAi, 400, R"({"error":{"message":"x"}} and more)",
                    R"(Provider error (400): {"error":{"message":"x"}} and more)"},
        RefusalCase{kOpenAi, 400, R"({"error":{"message":"typed","type":null}})", "Provider error (400): typed"},
        RefusalCase{kOpenAi, 400, R"({"error":{"type":"no message"}})",
                    R"(Provider error (400): {"error":{"type":"no message"}})"},
        RefusalCase{kAnthropic, 502, "", "Provider error (502): "}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
      return std::string(credentials::format_provider(info.param.provider)) + "_" +
             std::to_string(info.param.status) + "_" + std::to_string(info.index);
    });

TEST(DecodeReplyText, UsesTheNamedCharacterSet) {
  struct Case {
    const char* body;
    std::optional<std::string_view> content_type;
    const char* text;
  };
  for (auto [body, content_type, text] : {
           Case{"caf\xC3\xA9", std::nullopt, "caf\u00E9"},
           Case{"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\u00E9"},
           Case{"caf\xE9", "text/html;Charset=\"latin1\"; q=1", "caf\u00E9"},
           Case{"caf\xE9", "text/plain", "caf\uFFFD"},
           Case{"caf\xC3\xA9", "application/json; charset=no-such-set", "caf\u00E9"},
           Case{"", "text/plain", ""},
       }) {
    EXPECT_EQ(decode_reply_text(body, content_type), text) << body;
  }
}

TEST(AnthropicRequest, IsWrittenCompactlyInFieldOrder) {
  EXPECT_EQ(write_anthropic_request(key_check_request()),
            R"({"model":"claude-3-haiku-20240307","max_tokens":1,"messages":[{"role":"user","content":"ping"}]})");
  AnthropicRequest with_system = key_check_request();
  with_system.system = "be brief";
  EXPECT_EQ(write_anthropic_request(with_system),
            R"({"model":"claude-3-haiku-20240307","max_tokens":1,"messages":[{"role":"user","content":"ping"}],"system":"be brief"})");
}

TEST(ValidationResult, WritesAllThreeKeysInOrder) {
  EXPECT_EQ(write_validation_result({true, Provider::Anthropic, std::nullopt}).dump(),
            R"({"valid":true,"provider":"anthropic","message":null})");
  EXPECT_EQ(write_validation_result(invalid_key_result(Provider::Google, "no")).dump(),
            R"({"valid":false,"provider":"google","message":"no"})");
}

}  // namespace
}  // namespace corvala::llm
