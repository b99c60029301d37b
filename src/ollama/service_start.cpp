#include "ollama/service_start.hpp"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <fmt/format.h>

#include "runtime/child_process.hpp"
#include "runtime/runtime.hpp"
#include "runtime/try.hpp"

extern char** environ;

namespace corvala::ollama {

namespace asio = boost::asio;

Task<std::expected<void, OllamaError>> start_service(const ServiceStartSteps& steps,
                                                     const ServiceStartTimings& timings) {
  CORVALA_CO_TRY(first, co_await steps.probe());
  if (first.running) co_return std::expected<void, OllamaError>();

  if (auto launched = steps.launch(); !launched) {
    co_return std::unexpected(OllamaError::start_failed(fmt::format("{}. Is Ollama installed?", launched.error())));
  }
  co_await steps.pause(timings.initial_pause);
  for (int attempt = 1; attempt <= timings.attempts; ++attempt) {
    CORVALA_CO_TRY(status, co_await steps.probe());
    if (status.running) co_return std::expected<void, OllamaError>();
    co_await steps.pause(attempt * timings.pause_step);
  }
  co_return std::unexpected(OllamaError::start_failed("Service did not start within expected time"));
}

namespace {

// Waits for the child's exit without holding a thread (a pidfd on the
// runtime), then reaps it; without pidfd support a small thread waits instead.
void reap_in_background(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return;
  }
  runtime::spawn([pid, fd]() -> Task<void> {
    asio::posix::stream_descriptor descriptor(runtime::io(), fd);
    co_await descriptor.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
    ::waitpid(pid, nullptr, 0);
  });
}

}  // namespace

std::expected<void, std::string> launch_detached(const std::string& program, const std::string& argument) {
  std::string arg0 = program;
  std::string arg1 = argument;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  // Not a group of its own: the server is meant to outlive the call and is
  // never ended by us. It keeps none of our ignored (SIGPIPE) or blocked signals.
  const runtime::SpawnAttributes attributes(runtime::SpawnAttributes::Group::Inherited);
  const int error = ::posix_spawnp(&pid, program.c_str(), nullptr, attributes.get(), argv, environ);
  if (error != 0) return std::unexpected(fmt::format("{} (os error {})", std::strerror(error), error));
  reap_in_background(pid);
  return {};
}

}  // namespace corvala::ollama
