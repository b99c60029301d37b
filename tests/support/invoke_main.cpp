// The headless command runner: runs calls through the real dispatcher on the
// real runtime with a headless application and prints one JSON line per
// answer, per event and per window operation.
//
//   corvala-invoke [--setup] [--until REGEX] [--timeout SECONDS] [CMD [ARGS_JSON]]
//
// Without CMD, calls are read from standard input, one per line:
//   {"cmd": NAME, "args": VALUE}   or   {"cmd": NAME, "bytes": BASE64}
// Exit status: 0 when done, 2 on bad usage or input, 3 when --timeout expired;
// SIGHUP, SIGINT and SIGTERM quit as the program does: every child that is
// still ours is ended, then the runner, by that signal.
#include <openssl/evp.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "json/json.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/setup.hpp"
#include "runtime/orphan_reaper.hpp"
#include "runtime/quit.hpp"
#include "shell/headless/headless_app.hpp"

namespace {

using namespace corvala;

std::mutex out_mutex;

void print_line(const json::Record& line) {
  std::lock_guard lock(out_mutex);
  std::string text = line.dump(-1, ' ', false, json::Record::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

[[noreturn]] void finish(int status) { runtime::end_program(status); }

sigset_t quit_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : runtime::kQuitSignals) sigaddset(&set, signal);
  return set;
}

// The quit signals are blocked in every thread (from the start of main, so
// inherited) and taken here.
void take_quit_signals() {
  std::thread([] {
    const sigset_t set = quit_signals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    runtime::end_program(0, signal);
  }).detach();
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "corvala-invoke: %s\nusage: corvala-invoke [--setup] [--until REGEX] [--timeout SECONDS] [CMD [ARGS_JSON]]\n", why);
  finish(2);
}

std::optional<shell::Bytes> decode_base64(const std::string& text) {
  shell::Bytes out(text.size() / 4 * 3 + 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

struct Options {
  bool setup = false;
  std::optional<std::regex> until;
  double timeout_seconds = 60;
  std::optional<std::string> cmd;
  std::optional<std::string> args_json;
};

Options parse_options(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--setup") {
      o.setup = true;
    } else if (a == "--until") {
      if (++i >= argc) usage("--until needs a pattern");
      try {
        o.until = std::regex(argv[i], std::regex::ECMAScript);
      } catch (const std::regex_error& e) {
        usage("--until: the pattern does not compile");
      }
    } else if (a == "--timeout") {
      if (++i >= argc) usage("--timeout needs a number of seconds");
      char* end = nullptr;
      o.timeout_seconds = std::strtod(argv[i], &end);
      if (!end || *end || o.timeout_seconds <= 0) usage("--timeout needs a positive number of seconds");
    } else if (a.starts_with("--")) {
      usage("unknown option");
    } else {
      break;
    }
  }
  if (i < argc) o.cmd = argv[i++];
  if (i < argc) o.args_json = argv[i++];
  if (i < argc) usage("too many arguments");
  return o;
}

struct EventWatch {
  std::mutex mutex;
  std::condition_variable seen_cv;
  bool seen = false;
};

int run_invoke(int argc, char** argv) {
  take_quit_signals();
  Options options = parse_options(argc, argv);

  std::thread([limit = options.timeout_seconds] {
    std::this_thread::sleep_for(std::chrono::duration<double>(limit));
    std::fprintf(stderr, "corvala-invoke: timed out after %g s\n", limit);
    finish(3);
  }).detach();

  auto app = std::make_shared<shell::HeadlessApp>();
  auto watch = std::make_shared<EventWatch>();
  app->on_event = [&options, watch](const shell::RecordedEvent& e) {
    json::Record line;
    line["event"] = e.name;
    line["payload"] = e.payload;
    print_line(line);
    if (options.until && std::regex_search(e.name, *options.until)) {
      std::lock_guard lock(watch->mutex);
      watch->seen = true;
      watch->seen_cv.notify_all();
    }
  };
  app->on_window_op = [](const shell::RecordedWindowOp& op) {
    json::Record line;
    line["window"] = op.label;
    line["op"] = op.op;
    print_line(line);
  };
  app::install_startup_state(*app);
  std::shared_ptr<shell::AppHandle> handle = app;

  if (options.setup) {
    // Shared with the callback: it may still be returning when the wait ends.
    auto loaded = std::make_shared<std::promise<void>>();
    app::setup_app(handle, [loaded] { loaded->set_value(); });
    loaded->get_future().wait();
  }

  auto run_one = [&](const std::string& name, std::variant<json::Value, shell::Bytes> arguments) {
    auto answered = std::make_shared<std::promise<shell::CommandResult>>();
    auto future = answered->get_future();
    shell::Call call{name, std::move(arguments),
                     [answered](shell::CommandResult r) { answered->set_value(std::move(r)); }};
    json::Record line;
    line["cmd"] = name;
    if (!app::dispatch_command(handle, call)) {
      line["err"] = app::command_not_found(name);
    } else {
      auto result = future.get();
      if (result) line["ok"] = std::move(*result);
      else line["err"] = result.error();
    }
    print_line(line);
  };

  if (options.cmd) {
    json::Value args = json::Value::object();
    if (options.args_json) {
      try {
        args = json::Value::parse(*options.args_json);
      } catch (const std::exception& e) {
        usage("ARGS_JSON is not JSON");
      }
    }
    run_one(*options.cmd, std::move(args));
  } else {
    std::string text;
    while (std::getline(std::cin, text)) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      json::Value request;
      try {
        request = json::Value::parse(text);
      } catch (const std::exception&) {
        usage("an input line is not JSON");
      }
      if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        usage("an input line lacks a \"cmd\" string");
      }
      const std::string name = request["cmd"].get<std::string>();
      if (auto b = request.find("bytes"); b != request.end()) {
        if (!b->is_string()) usage("\"bytes\" must be a base64 string");
        auto bytes = decode_base64(b->get<std::string>());
        if (!bytes) usage("\"bytes\" is not base64");
        run_one(name, std::move(*bytes));
      } else {
        auto a = request.find("args");
        run_one(name, a == request.end() ? json::Value::object() : *a);
      }
    }
  }

  if (options.until) {
    std::unique_lock lock(watch->mutex);
    watch->seen_cv.wait(lock, [&] { return watch->seen; });
  }
  finish(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const sigset_t quit = quit_signals();
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  // As the program runs: the runner on a thread of its own, this one reaping
  // adopted orphans.
  runtime::run_reaping_orphans(run_invoke, argc, argv);
}
