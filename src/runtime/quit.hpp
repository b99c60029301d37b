#pragma once
// How the program ends, whichever way it is asked to: every child that is
// still ours first, then the process.
#include <csignal>

namespace corvala::runtime {

// Taken as a request to quit: the terminal or the session closing, `kill`,
// Control+C.
inline constexpr int kQuitSignals[] = {SIGHUP, SIGINT, SIGTERM};

// Ends every child that is still ours (end_children_at_exit), then the
// process: with `exit_status`, or, when `quit_signal` is one, by that signal's
// default action, so that whoever waits for us sees the signal. Destructors do
// not run (worker threads may still be running under them).
[[noreturn]] void end_program(int exit_status, int quit_signal = 0);

}  // namespace corvala::runtime
