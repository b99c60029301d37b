#pragma once

namespace corvala::app {

// The program: assembles the application on the main thread, builds it and
// hands the main thread to the window shell's event loop. Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace corvala::app
