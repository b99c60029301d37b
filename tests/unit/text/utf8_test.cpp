// The one UTF-8 decoder and what stands on it: validation, the two ways of
// replacing ill-formed bytes, cuts at a character boundary.
#include <gtest/gtest.h>

#include "text/utf8.hpp"

namespace corvala::text {
namespace {

// Spelled as bytes so expected strings can be built by literal concatenation, as in "a" REPL "z".
#define REPL "\xEF\xBF\xBD"  // U+FFFD

TEST(Utf8, ValidationRefusesEveryIllFormedSequence) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The cases with long ASCII runs before or around a multi-byte character check that such runs
  // neither hide a bad byte after them nor break a valid character beside them.
  for (auto [text, valid] : {
           Case{"", true}, Case{"abc", true}, Case{"\xC3\xA9", true}, Case{"\xE4\xB8\xAD", true},
           Case{"\xF0\x9F\x98\x80", true}, Case{"aaaaaaa\xC3\xA9" "bbbbbbbb", true},
           Case{"\xC0\xAF", false},              // overlong
           Case{"\xE0\x80\xAF", false},          // overlong
           Case{"\xED\xA0\x80", false},          // surrogate
           Case{"\xF4\x90\x80\x80", false},      // past U+10FFFF
           Case{"\xF8\x88\x80\x80\x80", false},  // 5-byte lead
           Case{"\x80", false}, Case{"\xC3", false}, Case{"\xFF", false},
           Case{"aaaaaaaa\xFF", false},  // after a run of eight ASCII bytes
       }) {
    EXPECT_EQ(is_valid_utf8(text), valid) << text;
  }
}

TEST(Utf8, LossyDecodingReplacesEachSubpartOrEachByte) {
  struct Case {
    const char* bytes;
    const char* each_subpart;
    const char* each_byte;
  };
  // By default, a character cut short after valid bytes is one subpart and gets one replacement.
  // Overlong, surrogate and too-high forms get one replacement per byte. Replace::each_byte gives
  // one per byte in every case, so a three-byte cut gives three replacements.
  for (auto [bytes, each_subpart, each_byte] : {
           Case{"", "", ""},
           Case{"abc \xE4\xB8\xAD", "abc \xE4\xB8\xAD", "abc \xE4\xB8\xAD"},
           Case{"\xE2\x82", REPL, REPL REPL},  // a cut character: one subpart of two bytes
           Case{"a\xE2\x82z", "a" REPL "z", "a" REPL REPL "z"},
           Case{"\xF0\x9F\x98", REPL, REPL REPL REPL},
           Case{"\xC0\xAF", REPL REPL, REPL REPL},
           Case{"\xE0\x80\xAF", REPL REPL REPL, REPL REPL REPL},
           Case{"\xED\xA0\x80", REPL REPL REPL, REPL REPL REPL},
           Case{"\xF4\x90\x80\x80", REPL REPL REPL REPL, REPL REPL REPL REPL},
           Case{"\xF8\x88\x80\x80\x80", REPL REPL REPL REPL REPL, REPL REPL REPL REPL REPL},
           Case{"\x80", REPL, REPL},
           Case{"\xC3", REPL, REPL},
           Case{"aaaaaaaa\xFF", "aaaaaaaa" REPL, "aaaaaaaa" REPL},
       }) {
    EXPECT_EQ(utf8_lossy(bytes), each_subpart) << bytes;
    EXPECT_EQ(utf8_lossy(bytes, Replace::each_byte), each_byte) << bytes;
  }
}

TEST(Utf8, PrefixEndsAtACharacterBoundary) {
  struct Case {
    const char* text;
    std::size_t max_bytes;
    const char* prefix;
  };
  // A limit inside a multi-byte character backs off to the last whole character: the five-byte
  // text gives three bytes at limit 4 and nothing at limit 1, and a limit past the end returns the
  // whole text.
  for (auto [text, max_bytes, prefix] : {
           Case{"\xC3\xA9t\xC3\xA9", 4, "\xC3\xA9t"}, Case{"\xC3\xA9t\xC3\xA9", 5, "\xC3\xA9t\xC3\xA9"},
           Case{"\xC3\xA9t\xC3\xA9", 1, ""}, Case{"\xF0\x9F\x98\x80x", 3, ""}, Case{"abc", 2, "ab"},
           Case{"abc", 10, "abc"},
       }) {
    EXPECT_EQ(utf8_prefix(text, max_bytes), prefix) << text << " " << max_bytes;
  }
}

#undef REPL

}  // namespace
}  // namespace corvala::text
