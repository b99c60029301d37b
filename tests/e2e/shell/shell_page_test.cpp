// The page in the real web view: the command channel, events, the permission
// table, the content security policy and the asset lookup.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "app/config/product_hosts.hpp"
#include "support/e2e/app_process.hpp"

namespace corvala::testing {
namespace {

// Answers a call from the page as {ok, value} or {ok: false, error}.
std::string invoke_js(const std::string& cmd, const std::string& args = "{}") {
  return "try { return {ok: true, value: await window.__CORVALA__.invoke(" + json::Value(cmd).dump() + ", " + args +
         ")}; } catch (e) { return {ok: false, error: e}; }";
}

json::Value invoke(AppProcess& app, const std::string& window, const std::string& cmd,
                   const std::string& args = "{}") {
  return app.js(window, invoke_js(cmd, args));
}

// The web processes of the application this test started (its grandchildren).
std::size_t web_processes() {
  auto parent_of = [](const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto end = text.rfind(')');
    if (end == std::string::npos) return -1L;
    std::istringstream rest(text.substr(end + 2));
    std::string state;
    long ppid = -1;
    rest >> state >> ppid;
    return ppid;
  };
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "WebKitWebProces") continue;
    const long app = parent_of(pid);
    if (app > 0 && parent_of(std::to_string(app)) == ::getpid()) ++count;
  }
  return count;
}

std::string not_allowed(const std::string& cmd, const std::string& label) {
  return "command " + cmd + " not allowed on window \"" + label + "\"";
}

TEST(ShellPage, CommandsKeyAndEventsInTheMainWindow) {
  AppProcess app;
  app.wait_loaded("main");

  auto greet = invoke(app, "main", "greet", "{name: 'Ada'}");
  EXPECT_EQ(greet, json::Value({{"ok", true}, {"value", "Hello, Ada! Welcome to Corvala Desktop!"}}));
  auto unknown = invoke(app, "main", "no_such_command");
  EXPECT_EQ(unknown, json::Value({{"ok", false}, {"error", "Command no_such_command not found"}}));

  // A listener in the main window hears an event emitted off the GUI thread.
  app.js("main", "window.heard = []; await window.__CORVALA__.listen('probe:worker', (e) => window.heard.push(e));"
                 "await window.__CORVALA__.listen('probe:keyless', (e) => window.heard.push(e)); return null;");
  ASSERT_EQ(app.ask({{"emit", "probe:worker"}, {"payload", {{"n", 1}}}})["ok"], true);
  EXPECT_EQ(app.js("main", "return window.heard;"),
            json::Value::parse(R"([{"event":"probe:worker","payload":{"n":1}}])"));

  // Without the launch key a message is neither run nor answered: the keyed
  // call after it is the only answer, and its event never comes.
  const auto answers_before = app.ask({{"probe", "answers"}})["value"].get<int>();
  app.js("main",
         "const channel = window.webkit.messageHandlers.corvala;"
         "channel.postMessage({top: true, id: 1, cmd: 'event:emit', args: {event: 'probe:keyless', payload: 1}});"
         "channel.postMessage({key: 'not-the-key', top: true, id: 2, cmd: 'greet', args: {name: 'x'}});"
         "return await window.__CORVALA__.invoke('greet', {name: 'after'});");
  EXPECT_EQ(app.ask({{"probe", "answers"}})["value"].get<int>(), answers_before + 1);
  EXPECT_EQ(app.js("main", "return window.heard.length;"), 1);

  // The page may emit too, and stop listening.
  app.js("main",
         "window.own = []; const stop = await window.__CORVALA__.listen('probe:page', (e) => window.own.push(e.payload));"
         "await window.__CORVALA__.invoke('event:emit', {event: 'probe:page', payload: 'one'});"
         "await stop();"
         "await window.__CORVALA__.invoke('event:emit', {event: 'probe:page', payload: 'two'}); return null;");
  EXPECT_EQ(app.js("main", "return window.own;"), json::Value::array({"one"}));

  // Built-ins the main window may use; one it may not; one the shell lacks.
  EXPECT_EQ(invoke(app, "main", "app:name")["value"], "Corvala");
  EXPECT_EQ(invoke(app, "main", "window:is_visible")["value"], true);
  EXPECT_EQ(invoke(app, "main", "window:show")["error"], not_allowed("window:show", "main"));
  EXPECT_EQ(invoke(app, "main", "updater:check")["error"], "command updater:check is not implemented by this shell");
  EXPECT_EQ(invoke(app, "main", "opener:open_url", "{url: 'file:///etc/passwd'}")["error"],
            "URL file:///etc/passwd is not allowed by the opener's scope");
}

// Whatever the page sends, each call gets one answer and the process goes on:
// a built-in reading an argument of the wrong type answers the usual error, a
// call whose text the shell cannot read answers the reader's error, and one
// that cannot even be written as JSON fails in the page.
TEST(ShellPage, EveryCallIsAnsweredAndNoneEndsTheProcess) {
  AppProcess app;
  app.wait_loaded("main");
  struct Case {
    const char* cmd;
    const char* args;
    const char* error;  // how the answer's error begins
  } cases[] = {
      {"event:emit_to", "{event: 'x', target: {label: 5}}",
       "invalid args `label` for command `event:emit_to`: invalid type: integer, expected a string"},
      {"event:emit_to", "{event: 'x', target: 5}",
       "invalid args `target` for command `event:emit_to`: invalid type: integer, expected a string"},
      {"event:unlisten", "{event: 'x', id: '1'}",
       "invalid args `id` for command `event:unlisten`: invalid type: string, expected a non-negative integer"},
      {"event:listen", "{event: ['x']}",
       "invalid args `event` for command `event:listen`: invalid type: sequence, expected a string"},
      {"window:is_visible", "{label: null}",
       "invalid args `label` for command `window:is_visible`: invalid type: null, expected a string"},
      {"opener:open_url", "{url: {}}",
       "invalid args `url` for command `opener:open_url`: invalid type: map, expected a string"},
      {"greet", "{name: 'a\\udc80'}", "the call could not be read: lone leading surrogate in hex escape at line 1 column "},
      {"event:emit", "{event: 'x', payload: '\\ud800'}",
       "the call could not be read: unexpected end of hex escape at line 1 column "},
      {"greet", "{name: 10n}", "JSON.stringify cannot serialize BigInt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
    const auto answer = invoke(app, "main", c.cmd, c.args);
    ASSERT_EQ(answer["ok"], false) << answer.dump();
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with(c.error)) << answer.dump();
  }
  EXPECT_EQ(invoke(app, "main", "greet", "{name: 'Ada'}")["value"], "Hello, Ada! Welcome to Corvala Desktop!");
  EXPECT_EQ(app.stderr_text().find("runtime error"), std::string::npos) << app.stderr_text();
}

TEST(ShellPage, MiniWindowMayOnlyListenAndOtherLabelsLoseEveryBuiltin) {
  AppProcess app;
  app.wait_loaded("main");
  // The setup step may have made the mini window already.
  auto created = app.ask({{"create", {{"label", "corvala-mini"}, {"page", "index.html?mini=1"}, {"visible", false}}}});
  ASSERT_TRUE(created["ok"] == true || created["error"].get<std::string>().find("already exists") != std::string::npos);
  ASSERT_EQ(app.ask({{"create", {{"label", "renamed-main"}, {"page", "index.html"}}}})["ok"], true);
  app.wait_loaded("corvala-mini");
  app.wait_loaded("renamed-main");

  EXPECT_EQ(app.js("corvala-mini", "return window.fixture.mini;"), true);
  app.js("corvala-mini",
         "window.prompts = []; window.stopPrompt = await window.__CORVALA__.listen('mini:set-prompt', "
         "(e) => window.prompts.push(e.payload)); return null;");
  ASSERT_EQ(app.ask({{"emit", "mini:set-prompt"}, {"payload", "summarise this"}})["ok"], true);
  EXPECT_EQ(app.js("corvala-mini", "return window.prompts;"), json::Value::array({"summarise this"}));
  // The main window may address the mini window alone.
  EXPECT_EQ(invoke(app, "main", "event:emit_to", "{target: 'corvala-mini', event: 'mini:set-prompt', payload: 'two'}"),
            json::Value({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(app.js("corvala-mini", "return window.prompts;"), json::Value::array({"summarise this", "two"}));
  EXPECT_EQ(app.js("corvala-mini", "await window.stopPrompt(); return 'stopped';"), "stopped");

  for (const std::string label : {"corvala-mini", "renamed-main"}) {
    SCOPED_TRACE(label);
    for (const std::string cmd : {"app:name", "window:is_visible", "event:emit", "opener:open_url"}) {
      EXPECT_EQ(invoke(app, label, cmd, "{event: 'x', url: 'https://example.com'}")["error"], not_allowed(cmd, label));
    }
    // The program's own commands answer every window.
    EXPECT_EQ(invoke(app, label, "greet", "{name: 'Ada'}")["ok"], true);
  }
  EXPECT_EQ(invoke(app, "renamed-main", "event:listen", "{event: 'x'}")["error"],
            not_allowed("event:listen", "renamed-main"));
}

TEST(ShellPage, MainAndMiniPagesShareOneWebProcessAndNothingElse) {
  AppProcess app;
  app.wait_loaded("main");
  auto created = app.ask({{"create", {{"label", "corvala-mini"}, {"page", "index.html?mini=1"}, {"visible", false}}}});
  ASSERT_TRUE(created["ok"] == true || created["error"].get<std::string>().find("already exists") != std::string::npos);
  app.wait_loaded("corvala-mini");
  EXPECT_EQ(web_processes(), 1u);

  // Globals and the browsing session's storage are each page's own.
  app.js("main", "window.mark = 'main'; sessionStorage.setItem('mark', 'main'); return null;");
  EXPECT_EQ(app.js("corvala-mini", "return [typeof window.mark, sessionStorage.getItem('mark')];"),
            json::Value::parse(R"(["undefined", null])"));

  // Both pages listen to one event; each hears only what is sent to its window.
  for (const std::string label : {"main", "corvala-mini"}) {
    app.js(label, "window.heard = []; await window.__CORVALA__.listen('mini:set-prompt', "
                  "(e) => window.heard.push(e.payload)); return null;");
  }
  EXPECT_EQ(invoke(app, "main", "event:emit_to", "{target: 'corvala-mini', event: 'mini:set-prompt', payload: 'mini'}")["ok"],
            true);
  EXPECT_EQ(invoke(app, "main", "event:emit_to", "{target: 'main', event: 'mini:set-prompt', payload: 'main'}")["ok"],
            true);
  EXPECT_EQ(app.js("corvala-mini", "return window.heard;"), json::Value::array({"mini"}));
  EXPECT_EQ(app.js("main", "return window.heard;"), json::Value::array({"main"}));

  // Calls in flight in both pages at once are answered each in its own page,
  // and each window keeps its own label's permissions.
  for (const std::string label : {"main", "corvala-mini"}) {
    app.js(label, "window.calls = Promise.all([0, 1, 2, 3, 4, 5, 6, 7].map((i) => window.__CORVALA__.invoke('greet', "
                  "{name: '" + label + "' + i}))); window.visible = window.__CORVALA__.invoke('window:is_visible')"
                  ".then((v) => v, (e) => e); return null;");
  }
  for (const std::string label : {"main", "corvala-mini"}) {
    SCOPED_TRACE(label);
    json::Value expected = json::Value::array();
    for (int i = 0; i < 8; ++i) expected.push_back("Hello, " + label + std::to_string(i) + "! Welcome to Corvala Desktop!");
    EXPECT_EQ(app.js(label, "return await window.calls;"), expected);
    EXPECT_EQ(app.js(label, "return await window.visible;"),
              label == "main" ? json::Value(true) : json::Value(not_allowed("window:is_visible", label)));
  }
}

TEST(ShellPage, PolicyIsEnforcedAndEveryPathIsAnsweredFromTheEmbeddedSet) {
  AppProcess app;
  app.wait_loaded("main");

  // The module script, its stylesheet and an on-demand part with its own stylesheet all load.
  EXPECT_EQ(app.js("main", "return getComputedStyle(document.getElementById('root')).color;"), "rgb(1, 2, 3)");
  EXPECT_EQ(app.js("main", "return await window.fixture.loadPart();"), "rgb(4, 5, 6)");

  // Which requests the engine refuses for the policy (not which ones a server answers).
  const std::string probe =
      "const refused = async (url) => { let hit = false; const on = () => { hit = true; };"
      "  document.addEventListener('securitypolicyviolation', on);"
      "  try { await fetch(url); } catch (e) {}"
      "  await new Promise((r) => setTimeout(r, 0));"
      "  document.removeEventListener('securitypolicyviolation', on); return hit; };";
  auto refused = app.js("main", probe +
                                    fmt::format("return [await refused('{}/api/version'),"
                                                " await refused('http://localhost:11435/api/version'),"
                                                " await refused('http://{}/v1/models'),"
                                                " await refused('https://{}/'),"
                                                " await refused('https://elsewhere.example/')];",
                                                app::kLocalModelServer, app::kOpenAiHost, app::kWebDomain));
  EXPECT_EQ(refused, json::Value::parse("[false, true, true, true, true]"));

  auto pages = app.js("main",
                      "const get = async (p) => { const r = await fetch(p);"
                      "  return {text: await r.text(), csp: r.headers.get('content-security-policy')}; };"
                      "return [await get('/index.html'), await get('/index.html?mini=1'), await get('/no/such/path')];");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_NE(pages[0]["text"].get<std::string>().find("<div id=\"root\">"), std::string::npos);
  EXPECT_EQ(pages[1], pages[0]);
  EXPECT_EQ(pages[2], pages[0]);
  const std::string csp = pages[0]["csp"];
  EXPECT_TRUE(csp.starts_with(fmt::format("default-src 'self'; connect-src 'self' {} ", app::kLocalModelServer))) << csp;
  EXPECT_NE(csp.find("script-src 'self' 'unsafe-inline' 'sha256-"), std::string::npos) << csp;
}

}  // namespace
}  // namespace corvala::testing
