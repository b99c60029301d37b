#pragma once
// Running the interactive capture tool as a child process.
#include <expected>
#include <string>
#include <vector>

#include "runtime/task.hpp"

namespace corvala::desktop {

// How the child ended: `success` only for a normal exit with code 0.
struct ToolExit {
  bool success = false;
};

// Starts `program` (found through PATH) with `arguments`, standard input,
// output and error on the null device, as an owned child (a process group of
// its own), and waits for it to end without holding a runtime thread; what it
// left behind is ended then. The error is the errno of a child that could not
// be started.
Task<std::expected<ToolExit, int>> run_tool(std::string program, std::vector<std::string> arguments);

}  // namespace corvala::desktop
