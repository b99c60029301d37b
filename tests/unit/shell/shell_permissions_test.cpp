/*
 * Pins the table that build_permission_table returns: which window labels may call each grant, how
 * many grants each module holds, which commands and catalogue entries exist without being granted,
 * which URLs the opener scope passes, and how glob_match treats the star. Each test builds its own
 * table, so the tests share no state.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "app/config/permission_table.hpp"
#include "app/config/product_hosts.hpp"

namespace corvala::app {
namespace {

TEST(ShellPermissions, MainHoldsEveryDefaultAndTheMiniWindowOnlyListens) {
  const auto table = build_permission_table();
  // The per-module counts below add up to 98 (8+4+5+22+2+8+1+12+4+4+28), so changing a grant means
  // changing both this total and that map.
  ASSERT_EQ(table.grants().size(), 98u);
  std::map<std::string, int> per_module;
  for (const auto& grant : table.grants()) {
    EXPECT_TRUE(table.allows(grant.command, "main")) << grant.command;
    // A label that merely starts with "main" is refused, and so is the empty label, so labels
    // match as whole strings.
    EXPECT_FALSE(table.allows(grant.command, "main2")) << grant.command;
    EXPECT_FALSE(table.allows(grant.command, "")) << grant.command;
    const bool listening = grant.command == "event:listen" || grant.command == "event:unlisten";
    EXPECT_EQ(table.allows(grant.command, "corvala-mini"), listening) << grant.command;
    // The module is the text before the first colon; a command without a colon would count under
    // its full name, since find returns npos and substr then takes everything.
    ++per_module[grant.command.substr(0, grant.command.find(':'))];
  }
  const std::map<std::string, int> expected{{"app", 8},  {"event", 4},   {"image", 5},   {"menu", 22},
                                            {"opener", 2}, {"path", 8},  {"resources", 1}, {"tray", 12},
                                            {"updater", 4}, {"webview", 4}, {"window", 28}};
  EXPECT_EQ(per_module, expected);

  // Defined, but granted to nobody: window changes, opening paths, global shortcuts.
  for (const char* command : {"window:show", "window:hide", "window:set_size", "window:create", "app:show",
                              "opener:open_path", "global_shortcut:register", "global_shortcut:unregister_all"}) {
    // is_builtin and allows answer different questions: these commands are known to the table, yet
    // no grant reaches the main window.
    EXPECT_TRUE(table.is_builtin(command)) << command;
    EXPECT_FALSE(table.allows(command, "main")) << command;
  }
  // The program's own commands are not the table's business.
  EXPECT_FALSE(table.is_builtin("greet"));
}

TEST(ShellPermissions, CatalogueHasAllowDenyPerCommandAndADefaultPerModule) {
  const auto table = build_permission_table();
  std::set<std::string> ids;
  for (const auto& entry : table.catalogue()) ids.insert(entry.identifier);
  for (const char* id : {"event:allow-listen", "event:deny-listen", "event:default", "window:allow-set-size",
                         "window:deny-set-size", "global_shortcut:default", "global_shortcut:allow-register",
                         "opener:allow-open-path", "updater:default"}) {
    EXPECT_TRUE(ids.contains(id)) << id;
  }
  for (const auto& entry : table.catalogue()) {
    if (entry.identifier == "global_shortcut:default") {
      // A module default can exist with an empty command list, and then it grants nothing.
      EXPECT_TRUE(entry.commands.empty());
    }
  }
}

TEST(ShellPermissions, OpenerScopeAllowsMailPhoneAndWebUrlsOnly) {
  const auto table = build_permission_table();
  const auto& scope = table.opener_scope();
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://" + std::string(kWebDomain) + "/docs", true}, {"http://example.com", true},  {"mailto:ada@example.com", true},
      {"tel:+441234", true},             {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"ftp://example.com", false},      {"HTTPS://example.com", false}, {"xhttps://example.com", false},
  };
  // The upper-case and prefixed schemes are refused, so the scheme check is case-sensitive and
  // anchored at the start of the URL.
  for (const auto& c : cases) EXPECT_EQ(scope.allows(c.url), c.allowed) << c.url;
}

TEST(ShellPermissions, GlobPatterns) {
  using shell::glob_match;
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "mainx"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(glob_match("a*b*c", "aXXbYY"));
  // A star matches any run, including an empty one or one containing dots, but the text must still
  // end where the pattern ends.
  EXPECT_TRUE(glob_match("*.js", "x.y.js"));
}

}  // namespace
}  // namespace corvala::app
