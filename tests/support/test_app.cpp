/*
 * Builds headless apps with start-up state and drives one command at a time through the real
 * dispatcher, turning its asynchronous callback into a blocking Answer.
 */
#include "support/test_app.hpp"

#include <future>
#include <utility>

#include "app/commands/dispatcher.hpp"

namespace corvala::testing {

std::shared_ptr<shell::HeadlessApp> make_app(app::StartupSettings settings) {
  auto app = std::make_shared<shell::HeadlessApp>();
  app::install_startup_state(*app, std::move(settings));
  return app;
}

Answer call(const std::shared_ptr<shell::HeadlessApp>& app, std::string name, json::Value arguments,
            std::chrono::milliseconds timeout) {
  // The callback owns a share of the promise, so a reply that comes after the timeout still has a
  // promise to fill.
  auto promise = std::make_shared<std::promise<shell::CommandResult>>();
  auto future = promise->get_future();
  shell::Call c{name, std::move(arguments), [promise](shell::CommandResult r) { promise->set_value(std::move(r)); }};
  std::shared_ptr<shell::AppHandle> handle = app;
  // A name the dispatcher does not know is answered at once with the not-found text, without
  // waiting.
  if (!app::dispatch_command(handle, c)) return {false, json::Record(app::command_not_found(name))};
  if (future.wait_for(timeout) != std::future_status::ready) {
    return {false, json::Record("test: no answer within the time limit")};
  }
  auto result = future.get();
  if (result) return {true, std::move(*result)};
  // Errors become a JSON string so Answer::error() can read them back.
  return {false, json::Record(result.error())};
}

}  // namespace corvala::testing
