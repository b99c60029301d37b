// Provider names, the not-found test and the Unicode text steps under them.
#include <gtest/gtest.h>

#include "credentials/keychain.hpp"
#include "credentials/provider.hpp"
#include "credentials/unicode_text.hpp"

namespace corvala::credentials {
namespace {

TEST(ParseProvider, AcceptsAnyCapitalisationOfTheThreeNames) {
  struct Case {
    const char* text;
    Provider provider;
  };
  for (auto [text, provider] : {Case{"openai", Provider::OpenAi}, Case{"OpenAI", Provider::OpenAi},
                                Case{"ANTHROPIC", Provider::Anthropic},
                                Case{"Anthropic", Provider::Anthropic}, Case{"gOoGlE", Provider::Google}}) {
    auto parsed = parse_provider(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, provider) << text;
  }
  EXPECT_EQ(format_provider(Provider::OpenAi), "openai");
  EXPECT_EQ(provider_account(Provider::Anthropic), "api_key_anthropic");
  EXPECT_EQ(provider_account(Provider::Google), "api_key_google");
}

TEST(ParseProvider, RefusesOtherNamesRepeatingThemAsPassed) {
  // Blanks are not trimmed, and lower-casing that changes the length
  // (U+0130 becomes "i" and a combining dot) does not make a name match.
  for (const char* text : {" openai", "openai ", "", "open ai", "gemini", "OPENA\u0130", "google\n"}) {
    auto parsed = parse_provider(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(),
              std::string("Unknown provider: ") + text + ". Supported: openai, anthropic, google");
  }
}

TEST(IsNotFoundError, RecognisesTheFourPhrasesInAnyCapitals) {
  struct Case {
    const char* text;
    bool not_found;
  };
  for (auto [text, not_found] : {Case{"No matching credential found", true},
                                 Case{"Item NOT FOUND", true}, Case{"nO MaTcHiNg item", true},
                                 Case{"There is No Entry here", true}, Case{"NO PASSWORD stored", true},
                                 Case{"Cannot create an item in a locked collection", false},
                                 Case{"notfound", false}, Case{"", false}}) {
    EXPECT_EQ(is_not_found_error(platform::KeyringError{text}), not_found) << text;
  }
}

TEST(UnicodeText, LowerCasesEveryScriptTheSameInEveryLocale) {
  struct Case {
    const char* text;
    const char* lowered;
  };
  for (auto [text, lowered] : {Case{"API Key", "api key"}, Case{"\u00C0\u00C9\u00CE", "\u00E0\u00E9\u00EE"},
                               Case{"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
                               Case{"\u0130", "i\u0307"}, Case{"", ""}}) {
    EXPECT_EQ(lower_case(text), lowered) << text;
  }
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    const char* text;
    const char* trimmed;
  };
  for (auto [text, trimmed] :
       {Case{"  key\n", "key"}, Case{"\t\r\nkey with blank\u00A0", "key with blank"},
        Case{"\u3000\u2028key\u2029\u0085", "key"}, Case{"\u200Bkey", "\u200Bkey"},  // not white space
        Case{" \u00A0 ", ""}, Case{"", ""}, Case{"k\ney", "k\ney"}}) {
    EXPECT_EQ(trim_white_space(text), trimmed) << text;
  }
}

}  // namespace
}  // namespace corvala::credentials
