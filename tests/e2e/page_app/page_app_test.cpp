// The built page in the real web view: a prompt streams a local reply, the
// settings part loads on demand, pictures from data are drawn, and the mini
// window hears its prompt.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e/app_process.hpp"
#include "support/e2e/page_scripts.hpp"
#include "support/fake_ollama.hpp"

namespace corvala::testing {
namespace {

using namespace std::chrono_literals;
constexpr auto kPageDeadline = 60s;  // a sanitizer build renders slowly


class PageApp : public ::testing::Test {
 protected:
  void SetUp() override {
    ollama_.on_tags([](const auto&) {
      return FakeOllama::tags_reply({FakeOllama::model_entry("llama3.2:latest", 2019393189)});
    });
    ollama_.on_generate([](const auto&) {
      return FakeOllama::generate_reply({FakeOllama::line("Ravens "), FakeOllama::line("solve "),
                                         FakeOllama::line("puzzles."),
                                         FakeOllama::line("", true, {{"eval_count", 3}, {"total_duration", 2000000000}})});
    });
  }

  FakeOllama ollama_;
  AppProcess app_{true, true, AppProcess::Page::real};
};

TEST_F(PageApp, PromptInTheMainWindowStreamsTheLocalReply) {
  app_.wait_loaded("main");
  // The model list came from the local server.
  EXPECT_EQ(app_.poll_js("main", "const o = document.querySelector('select option'); return o ? o.value : null;",
                         kPageDeadline),
            "llama3.2:latest");

  app_.js("main", type_prompt("Why are ravens clever?"));
  ASSERT_EQ(app_.poll_js("main", kClickSend, kPageDeadline), true);
  auto reply = app_.poll_js("main",
                            "const m = document.querySelector('.msg.assistant.done .text');"
                            "return m ? m.textContent : null;",
                            kPageDeadline);
  EXPECT_EQ(reply, "Ravens solve puzzles.");
  EXPECT_EQ(app_.js("main", "return document.querySelector('.msg.user').textContent;"), "Why are ravens clever?");

  const auto generate = ollama_.server().requests();
  ASSERT_FALSE(generate.empty());
  bool sent = false;
  for (const auto& r : generate) {
    if (r.target != "/api/generate") continue;
    const auto body = json::Value::parse(r.body);
    EXPECT_EQ(body["model"], "llama3.2:latest");
    EXPECT_EQ(body["prompt"], "Why are ravens clever?");
    sent = true;
  }
  EXPECT_TRUE(sent);
}

TEST_F(PageApp, SettingsPicturesAndTheMiniWindowWorkUnderThePolicy) {
  app_.wait_loaded("main");
  // No policy violation from the page's own scripts and styles, now or later.
  app_.js("main",
          "window.violations = []; document.addEventListener('securitypolicyviolation', "
          "(e) => window.violations.push(e.violatedDirective + ' ' + e.blockedURI)); return null;");

  // A 2x1 picture from data: one red, one blue pixel.
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAADUlEQVR4nGP4zwAE/wEHAAH/4iOeWQAAAABJRU5ErkJggg==";
  app_.wait_listening("main", "screenshot:captured");
  ASSERT_EQ(app_.ask({{"emit", "screenshot:captured"}, {"payload", {{"data", "data:image/png;base64," + png}}}})["ok"],
            true);
  auto pixels = app_.poll_js("main",
                             "const c = document.querySelector('canvas.picture');"
                             "if (!c || c.width !== 2) return null;"
                             "const d = c.getContext('2d').getImageData(0, 0, 2, 1).data;"
                             "return [c.width, c.height, d[0], d[2], d[4], d[6]];",
                             kPageDeadline);
  EXPECT_EQ(pixels, json::Value::parse("[2, 1, 255, 0, 0, 255]"));

  // The settings part and its stylesheet arrive on demand.
  app_.js("main",
          "[...document.querySelectorAll('nav.tabs button')].find((b) => b.getAttribute('aria-pressed') === 'false')"
          ".click(); return null;");
  auto display = app_.poll_js("main",
                              "const s = document.querySelector('.settings');"
                              "return s ? getComputedStyle(s).display : null;",
                              kPageDeadline);
  EXPECT_EQ(display, "grid");
  EXPECT_EQ(app_.js("main", "return window.violations;"), json::Value::array());

  // The mini window hears the prompt the desktop hands it.
  auto created = app_.ask({{"create", {{"label", "corvala-mini"}, {"page", "index.html?mini=1"}, {"visible", false}}}});
  ASSERT_TRUE(created["ok"] == true || created["error"].get<std::string>().find("already exists") != std::string::npos);
  app_.wait_loaded("corvala-mini");
  app_.wait_listening("corvala-mini", "mini:set-prompt");
  ASSERT_EQ(app_.ask({{"emit", "mini:set-prompt"}, {"payload", "Summarise this"}})["ok"], true);
  auto heard = app_.poll_js("corvala-mini", "return document.querySelector('.mini textarea')?.value || null;",
                            kPageDeadline);
  EXPECT_EQ(heard, "Summarise this");
  // A refused listen would have put its notice in the window.
  EXPECT_EQ(app_.js("corvala-mini", "return document.querySelector('.mini').textContent.includes('cannot receive');"),
            false);
}

}  // namespace
}  // namespace corvala::testing
