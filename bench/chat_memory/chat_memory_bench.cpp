// The program's own memory over many chat turns through the real window: the
// real executable (a release build with the test hooks) shows the real page
// and talks to a stand-in local model server; each turn types a prompt into
// the main window, sends it, waits until the whole reply is shown, and reads
// the process's private memory (Private_Clean + Private_Dirty of
// /proc/PID/smaps_rollup; the web process is another process and not counted).
// The first turns bring caches, the allocator and the engine to their working
// sizes; what counts is the growth after them. The baseline is the same
// process left idle, before the turns, for as long as the reading of memory
// and the turns' pauses take together; the process idle after the turns; and
// the harness alone (as many scripts on the control socket as the turns ran,
// with no turn), so that what the test hooks cost is not counted as the turns'.
//   tests/support/with-xvfb build/bench/bench/chat_memory/chat_memory_bench [turns] [lines per reply] [warm-up turns]
//   (default 150 100 20; binds 127.0.0.1:11434, so under flock /tmp/ollama_port.lock)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/e2e/app_process.hpp"
#include "support/e2e/page_scripts.hpp"
#include "support/fake_ollama.hpp"

namespace {

using namespace corvala;
using namespace corvala::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Private memory of the process, in KiB.
long private_kib(pid_t pid) {
  std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
  std::string key;
  long total = 0;
  while (rollup >> key) {
    if (key == "Private_Clean:" || key == "Private_Dirty:") {
      long kib = 0;
      rollup >> kib;
      total += kib;
    }
    rollup.ignore(1 << 12, '\n');
  }
  return total;
}


std::size_t scripts_run = 0;  // by until(), on the control socket

// Runs `body` until it gives something other than null, a look every 50 ms.
json::Value until(AppProcess& app, const std::string& body) {
  const auto deadline = Clock::now() + 60s;
  for (;;) {
    auto value = app.js("main", body);
    ++scripts_run;
    if (!value.is_null()) return value;
    if (Clock::now() > deadline) throw std::runtime_error("the page did not get there: " + body);
    std::this_thread::sleep_for(50ms);
  }
}

Reply reply_of(std::size_t lines) {
  std::vector<std::string> writes;
  for (std::size_t i = 0; i < lines; ++i) writes.push_back(FakeOllama::line(fmt::format("word{} ", i)));
  writes.push_back(FakeOllama::line("", true, {{"eval_count", lines}, {"total_duration", 1000000}}));
  auto reply = FakeOllama::generate_reply(std::move(writes));
  reply.framing = Reply::Framing::Chunked;
  return reply;
}

// Least-squares slope of memory over turns, in KiB a turn.
double slope(const std::vector<long>& kib, std::size_t from) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = from; i < kib.size(); ++i) {
    const double x = static_cast<double>(i), y = static_cast<double>(kib[i]);
    n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
  }
  return n < 2 ? 0 : (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

}  // namespace

int main(int argc, char** argv) {
  const int turns = argc > 1 ? std::stoi(argv[1]) : 150;
  const std::size_t lines = argc > 2 ? std::stoul(argv[2]) : 100;
  const int warm = argc > 3 ? std::stoi(argv[3]) : 20;

  FakeOllama ollama;
  ollama.on_tags([](const auto&) { return FakeOllama::tags_reply({FakeOllama::model_entry("llama3.2:latest", 1)}); });
  ollama.on_generate([lines](const auto&) { return reply_of(lines); });

  AppProcess app(true, true, AppProcess::Page::real);
  app.wait_loaded("main");
  until(app, "const o = document.querySelector('select option'); return o ? o.value : null;");

  // The baseline: the same process, idle.
  std::this_thread::sleep_for(5s);
  const long idle_before = private_kib(app.pid());
  const auto idle_for = std::chrono::seconds(std::max(30, turns / 5));
  std::this_thread::sleep_for(idle_for);
  const long idle_after = private_kib(app.pid());

  std::vector<long> kib{private_kib(app.pid())};  // kib[t]: after turn t
  const auto started = Clock::now();
  for (int turn = 1; turn <= turns; ++turn) {
    app.js("main", type_prompt(fmt::format("Turn {}: what do ravens remember?", turn)));
    until(app, kClickSend);
    until(app, fmt::format("return document.querySelectorAll('.msg.assistant.done').length >= {} ? true : null;",
                           turn));
    kib.push_back(private_kib(app.pid()));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::this_thread::sleep_for(30s);
  const long rested = private_kib(app.pid());

  // The harness alone: as many scripts as the turns ran (the polls, and the
  // typing of each prompt), with no turn.
  const std::size_t harness_scripts = scripts_run + static_cast<std::size_t>(turns);
  const long harness_before = private_kib(app.pid());
  for (std::size_t i = 0; i < harness_scripts; ++i) {
    app.js("main", "return document.querySelectorAll('.msg.assistant.done').length >= 0 ? true : null;");
    if (i % 8 == 0) std::this_thread::sleep_for(50ms);
  }
  const long harness_after = private_kib(app.pid());

  const auto errors = app.js("main", "return document.querySelectorAll('.msg.assistant.error').length;");
  std::printf("%d turns of %zu lines each in %.1f s (%s failed replies)\n", turns, lines, seconds,
              errors.dump().c_str());
  std::printf("private memory of the program's process, KiB:\n");
  for (int t : {0, 1, 10, warm, 50, 100, turns}) {
    if (t <= turns) std::printf("  after turn %3d: %7ld\n", t, kib[static_cast<std::size_t>(t)]);
  }
  std::printf("  30 s idle after the last turn: %7ld\n", rested);
  const long growth = kib.back() - kib[static_cast<std::size_t>(warm)];
  std::printf("growth from turn %d to %d: %+.2f MiB (%+.1f KiB a turn, least squares %+.1f KiB a turn)\n", warm, turns,
              growth / 1024.0, static_cast<double>(growth) / (turns - warm), slope(kib, static_cast<std::size_t>(warm)));
  std::printf("baseline, the process idle for %lld s before the turns: %+.2f MiB\n",
              static_cast<long long>(idle_for.count()), (idle_after - idle_before) / 1024.0);
  std::printf("the harness alone, %zu scripts with no turn: %+.2f MiB (%+.1f KiB a turn's worth)\n", harness_scripts,
              (harness_after - harness_before) / 1024.0,
              static_cast<double>(harness_after - harness_before) / turns);
  return 0;
}
