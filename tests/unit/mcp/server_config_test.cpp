/*
 * Tests how MCP server list text is read and written. read_server_list takes a JSON array of
 * McpServerConfig records, each either an object with named fields or a positional array. It
 * returns a value or an error whose text ends with the line and column where reading stopped.
 * pretty_server_list writes a list back as indented text. The parameterised cases pair each input
 * with the reader's exact message, and the last test checks that written text reads back to an
 * equal record.
 */
#include <gtest/gtest.h>

#include "support/mcp/case_name.hpp"

#include "mcp/server_config.hpp"

namespace corvala::mcp {
namespace {

// One input and the exact message the reader must give for it.
struct ListCase {
  const char* text;
  const char* error;  // nullptr: reads
};
// Lets gtest name each parameter by its input text through print_case_name, instead of printing
// the struct's bytes.
void PrintTo(const ListCase& c, std::ostream* os) { corvala::testing::print_case_name(c.text, os); }

class ServerListText : public ::testing::TestWithParam<ListCase> {};

// gtest evaluates a streamed message only when the assertion fails. So list.error() in the success
// branch is read only when list holds an error.
TEST_P(ServerListText, ReadsOrGivesTheReadersMessage) {
  auto list = read_server_list(GetParam().text);
  if (GetParam().error) {
    // ASSERT rather than EXPECT, so the test stops before list.error() could be read from a list
    // that holds a value.
    ASSERT_FALSE(list) << GetParam().text;
    EXPECT_EQ(list.error(), GetParam().error);
  } else {
    EXPECT_TRUE(list) << list.error();
  }
}

// Columns point at the character where reading stopped. For example, {"id":"a"} is ten characters,
// so column 10 is its closing brace, and in "[] x" column 4 is the x. A repeated record field is
// refused while a repeated env key is accepted. A positional record reads with five elements but
// not four, and refuses a tenth.
INSTANTIATE_TEST_SUITE_P(
    File, ServerListText,
    ::testing::Values(
        ListCase{"[]", nullptr},
        ListCase{R"([{"id":"a","name":"A","command":"/bin/x","extra":{"deep":[1,2]}}])", nullptr},
        ListCase{R"({"id":"a"})", "invalid type: map, expected a sequence at line 1 column 10"},
        ListCase{"[] x", "trailing characters at line 1 column 4"},
        ListCase{"[]\n[]", "trailing characters at line 2 column 1"},
        ListCase{"[\n  {\"id\": \"a\", \"name\": \"A\"}\n]", "missing field `command` at line 2 column 26"},
        ListCase{R"([{"name":"A"}])", "missing field `id` at line 1 column 13"},
        ListCase{R"([{"id":"a","id":"b","name":"A","command":"/x"}])", "duplicate field `id` at line 1 column 15"},
        ListCase{R"([{"id":"a","name":"A","command":"/x","env":{"K":"1","K":"2"}}])", nullptr},
        ListCase{R"([{"id":"a","name":"A","command":"/x","args":"-v"}])",
                 "invalid type: string, expected a sequence for field `args` at line 1 column 48"},
        ListCase{R"([{"id":"a","name":"A","command":"/x","args":[1]}])",
                 "invalid type: integer, expected a string for field `args` at line 1 column 46"},
        ListCase{R"([{"id":"a","name":"A","command":"/x","env":{"K":1}}])",
                 "invalid type: integer, expected a string for field `env.K` at line 1 column 49"},
        ListCase{R"([{"id":"a","name":"A","command":"/x","enabled":null}])",
                 "invalid type: null, expected a boolean for field `enabled` at line 1 column 51"},
        ListCase{R"([{"id":"a","name":"A","command":"/x","transport_type":null}])",
                 "invalid type: null, expected a string for field `transport_type` at line 1 column 58"},
        ListCase{R"([5])", "invalid type: integer, expected struct McpServerConfig at line 1 column 2"},
        ListCase{R"([["a","A",null,"stdio","/x"]])", nullptr},
        ListCase{R"([["a","A",null,"/x"]])",
                 "invalid length 4, expected struct McpServerConfig with 9 elements at line 1 column 20"},
        ListCase{R"([["a","A",null,"stdio","/x",[],{},true,"local","more"]])",
                 "invalid length 10, expected fewer elements in array at line 1 column 54"}));

// Fields left out of either form take defaults: no description, empty args and env, enabled true
// and server_type "local". The eight-element positional record omits only server_type. Positional
// elements follow the struct's field order: id, name, description, transport_type, command, args,
// env, enabled, server_type.
TEST(ServerConfigRecord, DefaultsAndPositionalFormFillTheSameFields) {
  auto list = read_server_list(
      R"([{"id":"a","name":"A","command":"/x","transportType":"sse","description":null},
          ["b","B","about","http","/y",["-v"],{"K":"V"},false]])");
  ASSERT_TRUE(list) << list.error();
  const auto& a = list->at(0);
  EXPECT_EQ(a.transport_type, "stdio");  // camelCase is not one of the keys
  EXPECT_FALSE(a.description);
  EXPECT_TRUE(a.args.empty());
  EXPECT_TRUE(a.env.empty());
  EXPECT_TRUE(a.enabled);
  EXPECT_EQ(a.server_type, "local");
  const auto& b = list->at(1);
  EXPECT_EQ(b.description, "about");
  EXPECT_EQ(b.transport_type, "http");
  EXPECT_EQ(b.command, "/y");
  EXPECT_EQ(b.args, std::vector<std::string>{"-v"});
  EXPECT_EQ(b.env.at("K"), "V");
  EXPECT_FALSE(b.enabled);
  EXPECT_EQ(b.server_type, "local");
}

// The reader keeps the later of two values for a repeated env key, so "K" ends as "2".
TEST(ServerConfigRecord, RepeatedEnvKeyKeepsItsLastValue) {
  auto list = read_server_list(R"([{"id":"a","name":"A","command":"/x","env":{"K":"1","K":"2"}}])");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->at(0).env.at("K"), "2");
}

// The writer indents by two spaces and omits description when it is empty. It writes empty args
// and env as [] and {} on one line. It escapes the quote and the tab but keeps é as its raw UTF-8
// bytes, and it ends with no line feed.
TEST(ServerListPretty, WritesTheFileByteForByte) {
  // Aggregate order matches the positional form: id, name, description, transport_type, command,
  // args, env, enabled, server_type.
  McpServerConfig plain{"fs", "Files", std::nullopt, "stdio", "/usr/bin/node", {}, {}, true, "local"};
  McpServerConfig full{"w\"x",     "Tab\tand é", "about", "stdio", "/bin/srv", {"-a", "b"}, {{"TOKEN", "s"}},
                       false,      "remote"};
  auto text = pretty_server_list({plain, full});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[\n"
            "  {\n"
            "    \"id\": \"fs\",\n"
            "    \"name\": \"Files\",\n"
            "    \"transport_type\": \"stdio\",\n"
            "    \"command\": \"/usr/bin/node\",\n"
            "    \"args\": [],\n"
            "    \"env\": {},\n"
            "    \"enabled\": true,\n"
            "    \"server_type\": \"local\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"w\\\"x\",\n"
            "    \"name\": \"Tab\\tand \xC3\xA9\",\n"
            "    \"description\": \"about\",\n"
            "    \"transport_type\": \"stdio\",\n"
            "    \"command\": \"/bin/srv\",\n"
            "    \"args\": [\n"
            "      \"-a\",\n"
            "      \"b\"\n"
            "    ],\n"
            "    \"env\": {\n"
            "      \"TOKEN\": \"s\"\n"
            "    },\n"
            "    \"enabled\": false,\n"
            "    \"server_type\": \"remote\"\n"
            "  }\n"
            "]");
  // An empty list is written as "[]" with no line breaks inside.
  EXPECT_EQ(*pretty_server_list({}), "[]");
  auto back = read_server_list(*text);
  ASSERT_TRUE(back);
  // Reading the written text back gives a record equal to full, escaped id and name included.
  EXPECT_EQ(back->at(1), full);
}

}  // namespace
}  // namespace corvala::mcp
