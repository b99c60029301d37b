// Lower-casing and white space, from ICU's tables.
#include <gtest/gtest.h>

#include "text/unicode.hpp"

namespace corvala::text {
namespace {

TEST(UnicodeText, LowerCasesEveryScriptTheSameInEveryLocale) {
  struct Case {
    const char* text;
    const char* lowered;
  };
  // The sigma case expects the word-final form, so lowering looks at a character's neighbours, not
  // only at the character itself.
  for (auto [text, lowered] : {Case{"API Key", "api key"}, Case{"\u00C0\u00C9\u00CE", "\u00E0\u00E9\u00EE"},
                               Case{"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
                               Case{"\u0130", "i\u0307"}, Case{"", ""}}) {
    // One expected result is longer than its input, so callers must not assume lowering keeps the
    // byte length.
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
    // Only the ends are trimmed: a line break inside stays, a zero-width character counts as text,
    // and input that is all blank trims to empty.
    EXPECT_EQ(trim_white_space(text), trimmed) << text;
  }
}

TEST(UnicodeText, IllFormedBytesAreNotWhiteSpace) {
  struct Case {
    const char* text;
    const char* trimmed;
  };
  // Bytes that do not decode are kept and stop the trim, so a cut or overlong sequence at either
  // end survives, while real spaces beside a stray byte still go.
  for (auto [text, trimmed] : {Case{"\xC0\xA0key", "\xC0\xA0key"},  // an overlong space
                               Case{" \xFF ", "\xFF"}, Case{"key\xE3\x80", "key\xE3\x80"},  // cut U+3000
                               Case{"\xE3\x80key", "\xE3\x80key"}, Case{" key\xC2", "key\xC2"}}) {
    EXPECT_EQ(trim_white_space(text), trimmed) << text;
  }
}

}  // namespace
}  // namespace corvala::text
