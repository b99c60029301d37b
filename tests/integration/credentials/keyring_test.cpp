// The key and session commands over the real Secret Service (gnome-keyring on
// a private session bus, set up by tests/support/with-keyring).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "support/test_app.hpp"

namespace corvala::credentials {
namespace {

using corvala::testing::Answer;
using corvala::testing::expect_null;
using corvala::testing::expect_text;
using corvala::testing::call;
using json::Value;

// Output of a shell command line (another client of the same Secret Service).
std::string run_tool(const std::string& command_line) {
  std::string output;
  FILE* pipe = popen(command_line.c_str(), "r");
  if (!pipe) return output;
  std::array<char, 512> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  pclose(pipe);
  return output;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run me through tests/support/with-keyring";
  }

  Answer run(const char* command, Value arguments = Value::object()) {
    return call(app_, command, std::move(arguments));
  }

  std::shared_ptr<shell::HeadlessApp> app_ = corvala::testing::make_app();
};

TEST_F(Keyring, StoresReadsAndDeletesEveryItem) {
  ::testing::internal::CaptureStderr();
  for (const char* provider : {"openai", "anthropic", "google"}) {
    SCOPED_TRACE(provider);
    expect_null(run("get_api_key", {{"provider", provider}}));
    expect_null(run("store_api_key", {{"provider", provider}, {"key", "  old key  "}}));
    expect_null(run("store_api_key", {{"provider", provider}, {"key", std::string(" key of ") + provider + "\n"}}));
    expect_text(run("get_api_key", {{"provider", provider}}), std::string(" key of ") + provider + "\n");
  }
  expect_null(run("get_session"));
  expect_null(run("store_session", {{"token", "token \u00E9\u4E2D"}}));
  expect_text(run("get_session"), "token \u00E9\u4E2D");

  // One item per account, replaced rather than added to.
  const std::string items = run_tool("secret-tool search --all service corvala-desktop 2>&1");
  EXPECT_EQ(count(items, "attribute.service = corvala-desktop"), 4u) << items;
  for (const char* account : {"api_key_openai", "api_key_anthropic", "api_key_google", "session_token"}) {
    EXPECT_EQ(count(items, std::string("attribute.account = ") + account + "\n"), 1u) << items;
    EXPECT_EQ(count(items, std::string("label = ") + account + " (corvala-desktop)\n"), 1u) << items;
  }

  for (const char* provider : {"openai", "anthropic", "google"}) {
    SCOPED_TRACE(provider);
    expect_null(run("delete_api_key", {{"provider", provider}}));
    expect_null(run("get_api_key", {{"provider", provider}}));
    expect_null(run("delete_api_key", {{"provider", provider}}));
  }
  expect_null(run("clear_session"));
  expect_null(run("get_session"));
  expect_null(run("clear_session"));
  EXPECT_EQ(count(run_tool("secret-tool search --all service corvala-desktop 2>&1"), "attribute.service"), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(Keyring, ReadsAnItemThatAnotherClientStored) {
  ASSERT_EQ(std::system("printf 'written elsewhere' | secret-tool store --label=elsewhere "
                        "service corvala-desktop account api_key_anthropic"),
            0);
  expect_text(run("get_api_key", {{"provider", "Anthropic"}}), "written elsewhere");
}

TEST_F(Keyring, ARefusedProviderNameTouchesNoItem) {
  expect_null(run("store_api_key", {{"provider", "openai"}, {"key", "kept"}}));
  const std::string refused = "Unknown provider:  openai. Supported: openai, anthropic, google";
  auto answer = run("delete_api_key", {{"provider", " openai"}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), refused);
  expect_text(run("get_api_key", {{"provider", "OPENAI"}}), "kept");
}

}  // namespace
}  // namespace corvala::credentials
