// Events on their way to the page: a fast stream arrives whole and in order,
// in batches rather than one script per event, and an answer never overtakes
// the events emitted before it.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "support/e2e/app_process.hpp"
#include "support/fake_ollama.hpp"

namespace corvala::testing {
namespace {

using namespace std::chrono_literals;

TEST(ShellEvents, AFastStreamReachesThePageInOrderAndInBatches) {
  constexpr int kLines = 2000;
  FakeOllama ollama;
  ollama.on_generate([](const auto&) {
    std::string body;
    for (int i = 0; i < kLines; ++i) body += FakeOllama::line(fmt::format("t{} ", i));
    body += FakeOllama::line("", true);
    return FakeOllama::generate_reply({body});
  });
  AppProcess app;
  app.wait_loaded("main");
  // Each script the shell runs in the page is one task: the page counts the
  // tasks its events came in. The first event keeps the page busy for a
  // while, as a page that falls behind would be.
  app.js("main", R"(
    window.got = []; window.scripts = 0; let inScript = false;
    const note = () => {
      if (inScript) return;
      inScript = true; window.scripts++;
      queueMicrotask(() => { inScript = false; });
    };
    await window.__CORVALA__.listen('ollama:stream:burst:chunk', (e) => {
      note();
      if (e.payload.sequence === 0) { const until = Date.now() + 1000; while (Date.now() < until) {} }
      window.got.push(e.payload.sequence);
    });
    await window.__CORVALA__.listen('ollama:stream:burst:done', () => { note(); window.got.push('done'); });
    await window.__CORVALA__.invoke('ollama_generate_stream', {model: 'm', prompt: 'p', requestId: 'burst'});
    return null;)");
  const auto got = app.poll_js("main", fmt::format("return window.got.length > {} ? window.got : null;", kLines), 60s);
  json::Value expected = json::Value::array();
  for (int i = 0; i < kLines; ++i) expected.push_back(i);
  expected.push_back("done");
  EXPECT_EQ(got, expected);
  // One script per event would be kLines + 1 of them.
  EXPECT_LT(app.js("main", "return window.scripts;").get<int>(), kLines / 4);

  // An event the page emits is heard before the answer of the call that emitted it.
  EXPECT_EQ(app.js("main", R"(
    let heard = false;
    await window.__CORVALA__.listen('probe:before', () => { heard = true; });
    await window.__CORVALA__.invoke('event:emit', {event: 'probe:before', payload: 1});
    return heard;)"),
            true);
}

// The shell answers a listen and then delivers the events that follow: when
// an event is emitted right after the listen is answered, both reach the page
// in one batch, and the handler must hear it.
TEST(ShellEvents, AnEventInTheBatchOfTheListensAnswerReachesTheHandler) {
  AppProcess app;
  app.wait_loaded("main");
  EXPECT_EQ(app.js("main", R"(
    window.heard = [];
    await window.__CORVALA__.listen('probe:hold', () => {
      // While the page runs this batch, the next one gathers the listen's
      // answer and the event emitted right after it, then the emit's answer.
      window.listening = window.__CORVALA__.listen('probe:same-batch', (e) => window.heard.push(e.payload));
      window.emitted = window.__CORVALA__.invoke('event:emit', {event: 'probe:same-batch', payload: 7});
      const until = Date.now() + 1000;
      while (Date.now() < until) {}
    });
    await window.__CORVALA__.invoke('event:emit', {event: 'probe:hold'});
    await window.listening;
    await window.emitted;
    return window.heard;)"),
            json::Value::parse("[7]"));
}

}  // namespace
}  // namespace corvala::testing
