#pragma once
// Running commands in tests: the real dispatcher on the real runtime with a
// headless application.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "json/json.hpp"
#include "shell/command.hpp"
#include "shell/headless/headless_app.hpp"

namespace corvala::testing {

struct Answer {
  bool ok = false;
  json::Record value;  // the value, or the error text as a JSON string

  std::string error() const { return ok ? std::string() : value.get<std::string>(); }
};

// Checks on an answer: null, a JSON string, or an error with this text.
inline void expect_null(const Answer& answer) {
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_TRUE(answer.value.is_null()) << answer.value.dump();
}

inline void expect_text(const Answer& answer, const std::string& text) {
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, json::Record(text));
}

inline void expect_error(const Answer& answer, const std::string& text) {
  ASSERT_FALSE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.error(), text);
}

// A headless application with what start-up installs, made as `settings` say
// (by default the product's: the system keyring, the general clipboard).
std::shared_ptr<shell::HeadlessApp> make_app(app::StartupSettings settings = {});

// Calls one command through dispatch_command and waits for its answer.
Answer call(const std::shared_ptr<shell::HeadlessApp>& app, std::string name, json::Value arguments,
            std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace corvala::testing
