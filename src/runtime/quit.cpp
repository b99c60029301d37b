/*
 * Ends the children, flushes standard output and error so nothing buffered is lost, then ends the
 * process without running destructors.
 */
#include "runtime/quit.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/child_process.hpp"

namespace corvala::runtime {

void end_program(int exit_status, int quit_signal) {
  end_children_at_exit();
  std::fflush(stdout);
  std::fflush(stderr);
  if (quit_signal > 0) {
    // Restores the default action and unblocks the signal, so that raise ends us by it even if a
    // handler or mask had been set.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(quit_signal, &default_action, nullptr);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, quit_signal);
    ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(quit_signal);
    exit_status = 128 + quit_signal;  // as a shell words it, should the signal not end us
  }
  std::_Exit(exit_status);
}

}  // namespace corvala::runtime
