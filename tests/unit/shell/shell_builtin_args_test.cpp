// The built-in commands read their arguments as every command does: a wrong
// type is the usual "invalid args" answer, never a throw.
#include <gtest/gtest.h>

#include <string>

#include "shell/builtin_args.hpp"

namespace corvala::shell::builtin {
namespace {

// Each error names the argument and the command, then the reason. A type mismatch names the JSON
// kind found and the type expected, and an absent key reads as "missing required key". An argument
// a command does not take, such as label for window:get_all_windows, is not checked.
TEST(ShellBuiltinArgs, WrongTypesAreTheUsualArgumentErrors) {
  // For id, a negative integer and a fractional number are both refused, and each is named by its
  // JSON kind: integer or floating point.
  struct Case {
    const char* command;
    const char* args;
    const char* error;  // empty: the arguments read
  } cases[] = {
      {"event:emit_to", R"({"event":"x","target":{"label":5}})",
       "invalid args `label` for command `event:emit_to`: invalid type: integer, expected a string"},
      {"event:emit_to", R"({"event":"x","target":{}})",
       "invalid args `label` for command `event:emit_to`: command event:emit_to missing required key label"},
      {"event:emit_to", R"({"event":"x","target":true})",
       "invalid args `target` for command `event:emit_to`: invalid type: boolean, expected a string"},
      {"event:emit_to", R"({"event":"x"})",
       "invalid args `target` for command `event:emit_to`: command event:emit_to missing required key target"},
      {"event:emit_to", R"({"event":"x","target":{"label":"main"},"payload":[1]})", ""},
      {"event:emit_to", R"({"event":"x","target":"main"})", ""},
      {"event:emit", R"({"event":7})", "invalid args `event` for command `event:emit`: invalid type: integer, expected a string"},
      {"event:listen", R"({"event":"a b"})",
       "invalid event name `a b`: only alphanumeric characters, `-`, `/`, `:` and `_` are allowed"},
      {"event:listen", R"({"event":"a","id":"1"})",
       "invalid args `id` for command `event:listen`: invalid type: string, expected a non-negative integer"},
      {"event:listen", R"({"event":"a","id":3})", ""},
      {"event:listen", R"({"event":"a"})", ""},
      {"event:unlisten", R"({"event":"x","id":-1})",
       "invalid args `id` for command `event:unlisten`: invalid type: integer, expected a non-negative integer"},
      {"event:unlisten", R"({"event":"x","id":1.5})",
       "invalid args `id` for command `event:unlisten`: invalid type: floating point, expected a non-negative integer"},
      {"window:inner_size", R"({"label":0})",
       "invalid args `label` for command `window:inner_size`: invalid type: integer, expected a string"},
      {"window:inner_size", R"({})", ""},
      {"window:get_all_windows", R"({"label":0})", ""},
      {"opener:open_url", R"([])", "invalid args `url` for command `opener:open_url`: command opener:open_url missing required key url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // The argument text is parsed first, so a top-level array such as [] reaches the reader and is
    // reported as lacking the required key.
    auto read = read_builtin_arguments(c.command, json::Value::parse(c.args));
    // An empty error text has a zero first character, which marks the cases where reading must
    // succeed.
    if (*c.error) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    } else {
      EXPECT_TRUE(read) << read.error();
    }
  }
}

// target may be a bare label or an object with a label field, and both forms must give the same
// target and the same payload.
TEST(ShellBuiltinArgs, EmitToTakesTheLabelInEitherForm) {
  for (const char* args : {R"({"event":"x","target":"corvala-mini","payload":{"a":1}})",
                           R"({"event":"x","target":{"label":"corvala-mini"},"payload":{"a":1}})"}) {
    SCOPED_TRACE(args);
    const auto value = json::Value::parse(args);
    auto read = read_emit_to(Arguments("event:emit_to", value));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->target, "corvala-mini");
    EXPECT_EQ(read->payload, json::Record({{"a", 1}}));
  }
}

}  // namespace
}  // namespace corvala::shell::builtin
