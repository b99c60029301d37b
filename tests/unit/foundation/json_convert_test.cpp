#include <gtest/gtest.h>

#include "json/json.hpp"

namespace corvala::json {
namespace {

// Going from one object kind to the other reorders object members (sorted by
// name in a Value, as written in a Record) and nothing else: every number
// keeps its kind and its digits.
TEST(Convert, KeepsEveryKindAndOnlySortsMembers) {
  struct Case {
    const char* text;
    const char* as_value;   // to_value of the text read as a Record
    const char* as_record;  // to_record of the text read as a Value
  } cases[] = {
      {"null", "null", "null"},
      {"true", "true", "true"},
      {R"("\u00e9\n")", R"("é\n")", R"("é\n")"},
      {"[1,-2,3.5,1e300,-0.0,18446744073709551615,-9223372036854775808]",
       "[1,-2,3.5,1e+300,-0.0,18446744073709551615,-9223372036854775808]",
       "[1,-2,3.5,1e+300,-0.0,18446744073709551615,-9223372036854775808]"},
      {R"({"z":1,"a":{"y":[],"b":false},"m":{}})", R"({"a":{"b":false,"y":[]},"m":{},"z":1})",
       R"({"a":{"b":false,"y":[]},"m":{},"z":1})"},
      {R"([{"b":0.1,"a":[{"d":null,"c":"x"}]}])", R"([{"a":[{"c":"x","d":null}],"b":0.1}])",
       R"([{"a":[{"c":"x","d":null}],"b":0.1}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Record record = Record::parse(c.text);
    const Value value = Value::parse(c.text);
    EXPECT_EQ(to_value(record).dump(), c.as_value);
    EXPECT_EQ(to_record(value).dump(), c.as_record);
    EXPECT_EQ(to_value(record), value);
    EXPECT_EQ(to_record(to_value(record)), to_record(value));
  }
}

TEST(Convert, NumbersKeepTheirKind) {
  const Value value = Value::parse("[1,-1,1.0]");
  const Record record = to_record(value);
  EXPECT_TRUE(record[0].is_number_unsigned());
  EXPECT_TRUE(record[1].is_number_integer() && !record[1].is_number_unsigned());
  EXPECT_TRUE(record[2].is_number_float());
  EXPECT_EQ(to_value(record), value);
}

}  // namespace
}  // namespace corvala::json
