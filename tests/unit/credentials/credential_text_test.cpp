// Provider names and the not-found test.
#include <gtest/gtest.h>

#include "credentials/keychain.hpp"
#include "credentials/provider.hpp"

namespace corvala::credentials {
namespace {

// Every case must parse to its provider, and the input is streamed into any failure so it names
// the spelling; "gOoGlE" shows that case is ignored in every letter, not only the first.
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
  // Names go back out in lower case; the two account names checked are "api_key_" followed by that
  // lower-case provider name.
  EXPECT_EQ(format_provider(Provider::OpenAi), "openai");
  EXPECT_EQ(provider_account(Provider::Anthropic), "api_key_anthropic");
  EXPECT_EQ(provider_account(Provider::Google), "api_key_google");
}

// The expected error repeats the input byte for byte, so the empty string gives "Unknown provider:
// . Supported: ..." and "google\n" keeps its newline inside the message.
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

// The cases expect a match wherever one of the four phrases appears in the message, in any
// capitals; "notfound" lacks the space the phrase needs, and a locked-collection failure must not
// read as a missing item.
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

}  // namespace
}  // namespace corvala::credentials
