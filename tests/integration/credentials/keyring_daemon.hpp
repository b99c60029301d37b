#pragma once
// The keyring daemon behind the private session bus of the keyring tests
// (tests/support/with-keyring), driven from the test: restarted, locked,
// started late.
#include <sys/types.h>

#include <string>

#include <gtest/gtest.h>

namespace corvala::credentials::testing {

// Output of a shell command line (another client of the same Secret Service).
std::string run_tool(const std::string& command_line);

// Whether a process owns the Secret Service's name on the session bus.
bool secret_service_on_bus();

// Makes the prompts that the keyring starts (to unlock a keyring, to create
// one) end at once, as on a session without a display, even where the tests
// run with one.
::testing::AssertionResult prompts_end_at_once();

// Locks the keyring that holds our items (the login keyring), as the desktop
// does after a while or on the screen lock.
::testing::AssertionResult lock_login_keyring();

// Stops the process that owns the Secret Service's name, if any, and waits
// until the name has no owner.
::testing::AssertionResult stop_secret_service();

// A gnome-keyring started by the test on the keyring files of the test's home
// folder, unlocked with the throw-away password of tests/support/with-keyring
// (which creates the login keyring on first use); ended with the object.
class KeyringDaemon {
 public:
  KeyringDaemon() = default;
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;
  ~KeyringDaemon() { stop(); }

  enum class Unlock { WithPassword, No };

  // Starts ours in place of whatever owns the name now (nothing included),
  // and waits until it owns the name. Without the password the login keyring
  // stays locked, or is not created where there is none yet.
  ::testing::AssertionResult restart(Unlock unlock = Unlock::WithPassword);

 private:
  void stop();

  pid_t daemon_ = -1;
};

}  // namespace corvala::credentials::testing
