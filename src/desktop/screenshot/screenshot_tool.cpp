#include "desktop/screenshot/screenshot_tool.hpp"

#include "runtime/child_process.hpp"

namespace corvala::desktop {

Task<std::expected<ToolExit, int>> run_tool(std::string program, std::vector<std::string> arguments) {
  runtime::SpawnSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(arguments);
  spec.search_path = true;
  spec.streams = runtime::SpawnSpec::Streams::Null;
  // Owned: the tool and what it starts (the selection, the capture) end with
  // the capture or with the program.
  spec.lifetime = runtime::SpawnSpec::Lifetime::Owned;
  auto started = runtime::ChildProcess::spawn(spec);
  if (!started) co_return std::unexpected(started.error().error_number);
  auto tool = std::move(*started);
  auto ended = co_await tool->wait();
  // A status that cannot be had counts as a failed end.
  co_return ToolExit{ended && ended->kind == runtime::ExitStatus::Kind::Exited && ended->value == 0};
}

}  // namespace corvala::desktop
