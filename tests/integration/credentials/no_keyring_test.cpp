// The key and session commands when no Secret Service can be reached.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_app.hpp"

namespace corvala::credentials {
namespace {

using corvala::testing::call;
using json::Value;

// A recognisable key value; checking that it is absent from standard error shows that the
// diagnostics never echo a secret that was passed in.
constexpr const char* kCanary = "sk-CANARY-55aa01";
constexpr const char* kNoStore =
    "Failed to store credential: Failed to create entry: No default store has been set, so cannot "
    "search or create entries";
// A string_view, so that size() gives the prefix length used in the check below.
constexpr std::string_view kWarning = "Warning: Failed to initialize native credential store: ";

TEST(NoKeyring, OneWarningThenEveryKeyringCommandFails) {
  // A session bus that is not there, so libsecret cannot reach any service.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvala-test-bus", 1);
  // Made after setenv, so the app's credential store is set up against the bus that does not
  // exist.
  auto app = corvala::testing::make_app();

  ::testing::internal::CaptureStderr();
  std::vector<corvala::testing::Answer> answers = {
      call(app, "store_api_key", {{"provider", "openai"}, {"key", kCanary}}),
      call(app, "get_api_key", {{"provider", "Google"}}),
      call(app, "delete_api_key", {{"provider", "anthropic"}}),
      call(app, "store_session", {{"token", kCanary}}),
      call(app, "get_session", Value::object()),
      call(app, "clear_session", Value::object()),
  };
  // Standard error is captured across all six calls, so every warning they print is counted.
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();

  for (const auto& answer : answers) {
    ASSERT_FALSE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.error(), kNoStore);
  }
  ASSERT_TRUE(diagnostics.starts_with(kWarning)) << diagnostics;
  // Longer than the prefix plus its newline: some detail text follows the prefix.
  EXPECT_GT(diagnostics.size(), kWarning.size() + 1) << "libsecret's own text follows";
  // Exactly one newline: six failing commands produce a single warning line.
  EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;
  EXPECT_TRUE(diagnostics.ends_with("\n"));
  EXPECT_EQ(diagnostics.find(kCanary), std::string::npos);
}

}  // namespace
}  // namespace corvala::credentials
