// A page message from the text the bridge posts to its answer, on the road the
// shell takes: the bridge read (a call whose text does not read is answered
// with the reader's error), the permission table by the sender's window, the
// built-in commands' argument readers, then the program's command table on the
// headless backend. `greet` runs whole; every other command reads its
// arguments and state and stops there (the rest would reach the desktop, the
// network or the keyring). Nothing may throw, every call is answered exactly
// once with a value or an error text, and the answer's script can be made.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/commands/command_table.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/config/permission_table.hpp"
#include "check.hpp"
#include "shell/bridge.hpp"
#include "shell/builtin_args.hpp"
#include "shell/headless/headless_app.hpp"

namespace {

using namespace corvala;

constexpr std::string_view kKey = "00112233445566778899aabbccddeeff";

bool is_argument_error(const std::string& text) {
  return text.starts_with("invalid args `") || text.starts_with("invalid event name `") ||
         text.starts_with("state `");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const shell::PermissionTable permissions = app::build_permission_table();
  static const std::shared_ptr<shell::AppHandle> headless = std::make_shared<shell::HeadlessApp>();

  auto message = shell::read_bridge_message(fuzz::text_of(data, size), kKey);
  if (!message) return 0;

  int answers = 0;
  std::optional<shell::CommandResult> answer;
  auto answer_with = [&](shell::CommandResult result) {
    ++answers;
    answer = std::move(result);
  };

  if (!message->call) {
    fuzz::check(!message->call.error().empty(), "an unreadable call has the reader's error");
    answer_with(std::unexpected(message->call.error()));
  } else {
    shell::BridgeCall& sent = *message->call;
    // Either window, as the id falls.
    const std::string_view label = message->id % 2 ? "main" : "corvala-mini";
    if (permissions.is_builtin(sent.cmd)) {
      if (!permissions.allows(sent.cmd, label)) {
        answer_with(std::unexpected(std::string("not allowed")));
      } else {
        auto read = shell::builtin::read_builtin_arguments(sent.cmd, sent.args);
        if (!read) fuzz::check(is_argument_error(read.error()), "a built-in's argument error is the usual text");
        answer_with(read ? shell::CommandResult(nullptr) : std::unexpected(read.error()));
      }
    } else if (auto id = app::find_command(sent.cmd)) {
      shell::Call call{sent.cmd, std::move(sent.args), [&](shell::CommandResult r) { answer_with(std::move(r)); }};
      if (*id == app::CommandId::greet) {
        fuzz::check(app::dispatch_command(headless, call), "greet is the program's");
        fuzz::check(answers == 1, "greet answers inline");
        if (*answer) fuzz::check(answer->value().is_string(), "greet answers a text");
      } else {
        auto read = app::read_command_arguments(headless, *id, call);
        if (!read) fuzz::check(is_argument_error(read.error()), "a command's argument error is the usual text");
        call.reply(read ? shell::CommandResult(nullptr) : std::unexpected(read.error()));
      }
    } else {
      answer_with(std::unexpected(app::command_not_found(sent.cmd)));
    }
  }
  fuzz::check(answers == 1, "every call is answered exactly once");
  const std::string item = shell::answer_item(message->id, *answer);
  fuzz::check(json::Value::accept(item), "the answer is JSON text");
  return 0;
}
