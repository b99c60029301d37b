/*
 * Drives the Secret Service on the test's session bus by running dbus-send through the shell and
 * by spawning gnome-keyring-daemon itself. Whether the name org.freedesktop.secrets has an owner
 * is read from the text of the bus's reply, and wait_for polls that answer. stop_secret_service
 * finds the owner's process id through the bus, sends it SIGTERM and waits for the name to drop.
 * restart first ends its own daemon, then any other owner, and only then spawns a new one, so the
 * new daemon never competes with an old owner for the name.
 */
#include "keyring_daemon.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern "C" char** environ;

namespace corvala::credentials::testing {

namespace {

constexpr const char* kBusCall = "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus ";

// Asks up to 400 times, 25 ms apart, so it gives up after about 10 seconds; it returns true as
// soon as ownership matches on_bus.
bool wait_for(bool on_bus) {
  for (int i = 0; i < 400; ++i) {
    if (secret_service_on_bus() == on_bus) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

}  // namespace

// Collects the command's standard output until fread returns 0, then ignores the exit status;
// standard error shows up only when the command line redirects it, and a failed popen gives an
// empty string.
std::string run_tool(const std::string& command_line) {
  std::string output;
  FILE* pipe = popen(command_line.c_str(), "r");
  if (!pipe) return output;
  std::array<char, 512> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  pclose(pipe);
  return output;
}

// An error reply, for instance when no bus is reachable, lacks "boolean true" and so counts as no
// owner.
bool secret_service_on_bus() {
  return run_tool(std::string(kBusCall) + "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>&1")
             .find("boolean true") != std::string::npos;
}

::testing::AssertionResult prompts_end_at_once() {
  // The bus starts the prompter; without a display it ends at once.
  const int status = std::system(
      "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.UpdateActivationEnvironment dict:string:string:DISPLAY,,WAYLAND_DISPLAY, >/dev/null");
  if (status != 0) return ::testing::AssertionFailure() << "could not clear the bus's DISPLAY";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult lock_login_keyring() {
  // The Lock reply is kept only for the failure message; success is judged by reading the
  // collection's Locked property back.
  const std::string answer = run_tool(
      "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
      "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login 2>&1");
  const std::string locked = run_tool(
      "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets/collection/login "
      "org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked 2>&1");
  if (locked.find("boolean true") == std::string::npos) {
    return ::testing::AssertionFailure() << "the login keyring is not locked: " << answer << locked;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult stop_secret_service() {
  const std::string owner = run_tool(std::string(kBusCall) +
                                     "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>&1");
  // A reply such as "uint32 4242" yields 4242: the offset 7 skips "uint32 " and stol stops at the
  // newline; an error reply without "uint32 " means the name has no owner.
  const auto at = owner.find("uint32 ");
  if (at == std::string::npos) return ::testing::AssertionSuccess();  // nobody owns it
  const pid_t pid = static_cast<pid_t>(std::stol(owner.substr(at + 7)));
  // Gone already (ours, just ended, whose name the bus has not dropped yet) is fine.
  if (::kill(pid, SIGTERM) != 0 && errno != ESRCH) return ::testing::AssertionFailure() << "could not stop " << pid;
  // Waits up to about 10 seconds for the bus to drop the name.
  if (!wait_for(false)) return ::testing::AssertionFailure() << "the daemon kept the name";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult KeyringDaemon::restart(Unlock unlock) {
  // Our previous daemon is ended and reaped first, so the lookup that follows sees only another
  // owner or none.
  stop();
  if (auto stopped = stop_secret_service(); !stopped) return stopped;

  int input[2];
  // O_CLOEXEC keeps the write end out of the child; the dup2 onto descriptor 0 gives the child a
  // copy that survives exec.
  if (::pipe2(input, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << "pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // With the default group id 0, the child leads a new process group whose id is its pid, which
  // lets stop signal it with -daemon_.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  char* argv[] = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--foreground"),
                  const_cast<char*>("--components=secrets"), const_cast<char*>("--unlock"), nullptr};
  // Ending argv at the "--unlock" slot drops that flag; the password is then empty, and a
  // zero-byte write returns 0, which still counts as written.
  if (unlock == Unlock::No) argv[3] = nullptr;
  const int spawned = posix_spawnp(&daemon_, "gnome-keyring-daemon", &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(input[0]);
  if (spawned != 0) {
    // Reset so that stop neither signals nor waits for a process that never started.
    daemon_ = -1;
    ::close(input[1]);
    return ::testing::AssertionFailure() << "could not start gnome-keyring-daemon";
  }
  const std::string password = unlock == Unlock::WithPassword ? "throw-away\n" : "";  // as the wrapper gives it
  const bool written = ::write(input[1], password.data(), password.size()) == static_cast<ssize_t>(password.size());
  ::close(input[1]);
  if (!written || !wait_for(true)) return ::testing::AssertionFailure() << "the new daemon did not take the name";
  return ::testing::AssertionSuccess();
}

void KeyringDaemon::stop() {
  // Besides -1 for never started or already stopped, 0 is excluded as well, because kill(-0) would
  // signal the test's own process group.
  if (daemon_ <= 0) return;
  ::kill(-daemon_, SIGTERM);
  ::waitpid(daemon_, nullptr, 0);
  // waitpid above blocks until the daemon exits, so it is reaped before the handle is cleared.
  daemon_ = -1;
}

}  // namespace corvala::credentials::testing
