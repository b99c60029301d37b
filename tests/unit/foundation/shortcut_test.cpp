#include <gtest/gtest.h>

#include "shell/shortcut.hpp"

namespace corvala::shell {
namespace {

TEST(Shortcut, ParsesTheProductsShortcutsWithControlForCommand) {
  auto o = parse_shortcut("CmdOrCtrl+Shift+O");
  ASSERT_TRUE(o);
  EXPECT_EQ(*o, (Shortcut{kControl | kShift, "O"}));
  EXPECT_EQ(*parse_shortcut("shift+ctrl+s"), (Shortcut{kControl | kShift, "S"}));
  EXPECT_EQ(to_string(*o), "Control+Shift+O");
  EXPECT_EQ(parse_shortcut("Alt+F12")->key, "F12");
}

TEST(Shortcut, RefusesWhatItCannotName) {
  for (const char* bad : {"", "CmdOrCtrl+", "Hyper+O", "Shift+OO", "Ctrl+F25", "+O"}) {
    EXPECT_FALSE(parse_shortcut(bad)) << bad;
  }
}

}  // namespace
}  // namespace corvala::shell
