/*
 * Routes each shell call to the handler of its command-table row. The name is recognised, the
 * row's reads are taken in the row's order from the call's arguments and the application's managed
 * state, and the handler runs with those values. Each CommandId has one handler specialisation,
 * and its parameter types decide how each read is done; compile-time checks tie every row to a
 * handler with one parameter per read. A handler declared to answer CommandResult replies on the
 * calling thread; any other runs as a spawned task that replies once and turns a thrown exception
 * into an error answer. A second table runs only the reading stage.
 */
#include "app/commands/dispatcher.hpp"

#include <array>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "app/commands/command_table.hpp"
#include "app/config/app_config.hpp"
#include "credentials/commands.hpp"
#include "desktop/clipboard/clipboard_monitor.hpp"
#include "desktop/commands.hpp"
#include "llm/commands.hpp"
#include "mcp/commands.hpp"
#include "ollama/commands.hpp"
#include "runtime/runtime.hpp"
#include "shell/args.hpp"
#include "update/update_check.hpp"

namespace corvala::app {
namespace {

using shell::AppHandle;
using shell::Arguments;
using shell::CommandResult;
using App = std::shared_ptr<AppHandle>;

// ---- the handlers ------------------------------------------------------------
// One per row of the command table. Each takes the application, then what its
// row reads, in the row's order; a parameter's type says how it is read:
// std::shared_ptr<T> is managed state, std::string text, bool a boolean,
// json::Value any value. A handler answering a CommandResult answers on the
// calling thread; one answering a Task runs on the runtime.

struct Unhandled {};
// The primary template stands for a row with no handler. dispatch_row refuses to compile for any
// id still of type Unhandled, so adding a CommandId row without a specialisation below is a build
// error.
template <CommandId>
inline constexpr Unhandled handler{};

template <>
inline constexpr auto handler<CommandId::greet> = [](const App&, std::string name) -> CommandResult {
  // The formatted text is wrapped in a json::Record, which becomes the CommandResult. If args.text
  // refuses "name", the call ends with that error before this runs.
  return json::Record(fmt::format("Hello, {}! Welcome to Corvala Desktop!", name));
};
template <>
inline constexpr auto handler<CommandId::store_session> = [](const App&, std::string token, std::shared_ptr<credentials::Keychain> keychain) {
  return credentials::store_session(std::move(keychain), std::move(token));
};
template <>
inline constexpr auto handler<CommandId::get_session> = [](const App&, std::shared_ptr<credentials::Keychain> keychain) {
  return credentials::get_session(std::move(keychain));
};
template <>
inline constexpr auto handler<CommandId::clear_session> = [](const App&, std::shared_ptr<credentials::Keychain> keychain) {
  return credentials::clear_session(std::move(keychain));
};
template <>
inline constexpr auto handler<CommandId::store_api_key> = [](const App&, std::string provider, std::string key,
                                                                  std::shared_ptr<credentials::Keychain> keychain) {
  return credentials::store_api_key(std::move(keychain), std::move(provider), std::move(key));
};
template <>
inline constexpr auto handler<CommandId::get_api_key> = [](const App&, std::string provider, std::shared_ptr<credentials::Keychain> keychain) {
  return credentials::get_api_key(std::move(keychain), std::move(provider));
};
template <>
inline constexpr auto handler<CommandId::delete_api_key> = [](const App&, std::string provider, std::shared_ptr<credentials::Keychain> keychain) {
  return credentials::delete_api_key(std::move(keychain), std::move(provider));
};
template <>
inline constexpr auto handler<CommandId::validate_api_key> = [](const App&, std::string provider, std::string key) {
  return llm::validate_api_key(std::move(provider), std::move(key));
};
template <>
inline constexpr auto handler<CommandId::store_validated_api_key> = [](const App&, std::string provider,
                                                                      std::string key, std::shared_ptr<credentials::Keychain> keychain) {
  return llm::store_validated_api_key(std::move(keychain), std::move(provider), std::move(key));
};
template <>
inline constexpr auto handler<CommandId::ollama_detect> = [](const App&) { return ollama::ollama_detect(); };
template <>
inline constexpr auto handler<CommandId::ollama_list_models> = [](const App&) {
  return ollama::ollama_list_models();
};
template <>
inline constexpr auto handler<CommandId::ollama_start_service> = [](const App&) {
  return ollama::ollama_start_service();
};
template <>
inline constexpr auto handler<CommandId::get_memory_status> = [](const App&) { return ollama::get_memory_status(); };
template <>
inline constexpr auto handler<CommandId::check_memory_warning> = [](const App&) {
  return ollama::check_memory_warning();
};
// The row reads "errorMessage" although this parameter is called message: only position ties a
// read to a parameter.
template <>
inline constexpr auto handler<CommandId::detect_oom_error> = [](const App&, std::string message) {
  return ollama::detect_oom_error(std::move(message));
};
template <>
inline constexpr auto handler<CommandId::ollama_generate_stream> =
    [](const App& app, std::shared_ptr<ollama::StreamRegistry> registry, std::string model, std::string prompt,
       std::string request_id) {
      return ollama::ollama_generate_stream(app, std::move(registry), std::move(model), std::move(prompt),
                                            std::move(request_id));
    };
template <>
inline constexpr auto handler<CommandId::ollama_cancel_stream> =
    [](const App&, std::shared_ptr<ollama::StreamRegistry> registry, std::string request_id) {
      return ollama::ollama_cancel_stream(std::move(registry), std::move(request_id));
    };
template <>
inline constexpr auto handler<CommandId::list_mcp_servers> = [](const App&, std::shared_ptr<mcp::McpManager> manager) {
  return mcp::list_mcp_servers(std::move(manager));
};
template <>
inline constexpr auto handler<CommandId::register_mcp_server> =
    [](const App&, std::shared_ptr<mcp::McpManager> manager, json::Value config) {
      return mcp::register_mcp_server(std::move(manager), std::move(config));
    };
template <>
inline constexpr auto handler<CommandId::remove_mcp_server> =
    [](const App&, std::shared_ptr<mcp::McpManager> manager, std::string server_id) {
      return mcp::remove_mcp_server(std::move(manager), std::move(server_id));
    };
template <>
inline constexpr auto handler<CommandId::list_mcp_tools> =
    [](const App&, std::shared_ptr<mcp::McpManager> manager, std::string server_id) {
      return mcp::list_mcp_tools(std::move(manager), std::move(server_id));
    };
template <>
inline constexpr auto handler<CommandId::call_mcp_tool> =
    [](const App&, std::shared_ptr<mcp::McpManager> manager, std::string server_id, std::string tool_name,
       json::Value arguments) {
      return mcp::call_mcp_tool(std::move(manager), std::move(server_id), std::move(tool_name),
                                std::move(arguments));
    };
template <>
inline constexpr auto handler<CommandId::trigger_screenshot> = [](const App& app) {
  return desktop::trigger_screenshot(app);
};
// The row reads "enabled" and then "monitor", so the boolean comes first here, even though
// desktop::toggle_clipboard_monitor takes the monitor first.
template <>
inline constexpr auto handler<CommandId::toggle_clipboard_monitor> = [](const App& app, bool enabled,
                                                                        std::shared_ptr<desktop::ClipboardMonitor> monitor) {
  return desktop::toggle_clipboard_monitor(app, std::move(monitor), enabled);
};
template <>
inline constexpr auto handler<CommandId::context_menu_action> = [](const App& app, std::string file_path,
                                                                  std::string skill_id) {
  return desktop::context_menu_action(app, std::move(file_path), std::move(skill_id));
};
template <>
inline constexpr auto handler<CommandId::check_for_updates> = [](const App& app) {
  return update::check_for_updates(app, {kPackageName, kVersion});
};

// ---- reading a row -----------------------------------------------------------

template <class T>
struct Reader;
// Each Reader maps a handler parameter type to its Arguments lookup, and a type with no
// specialisation fails to compile. read_values relies on each result testing false on failure and
// carrying error().
template <>
struct Reader<std::string> {
  static auto read(const App&, const Arguments& args, std::string_view key) { return args.text(key); }
};
template <>
struct Reader<bool> {
  static auto read(const App&, const Arguments& args, std::string_view key) { return args.boolean(key); }
};
template <>
struct Reader<json::Value> {
  static auto read(const App&, const Arguments& args, std::string_view key) { return args.any(key); }
};
template <class T>
struct Reader<std::shared_ptr<T>> {
  // Managed state is looked up on the application by type T and the row's key, with the command's
  // name passed along. A failed lookup stops the row just as a missing argument does.
  static auto read(const App& app, const Arguments& args, std::string_view key) {
    return app->template state<T>(key, args.command());
  }
};

// A handler's signature: what it answers and the types of what it reads.
template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
// Matches the const call operator of a non-generic lambda whose first parameter is const App&, and
// the remaining parameters become Values, in order. A handler with another first parameter, or a
// generic lambda, has no Signature and does not compile.
template <class C, class R, class... Reads>
struct Signature<R (C::*)(const App&, Reads...) const> {
  using Answer = R;
  using Values = std::tuple<Reads...>;
};

template <CommandId id>
using SignatureOf = Signature<std::remove_cvref_t<decltype(handler<id>)>>;

// What row `id` reads, in order, stopping at the first that fails.
template <CommandId id, class... Reads, std::size_t... K>
std::expected<std::tuple<Reads...>, std::string> read_values(const App& app, const Arguments& args,
                                                             std::tuple<Reads...>*, std::index_sequence<K...>) {
  // Values are held as optionals, so a parameter type need not be default-constructible and
  // nothing is built for reads that never happen.
  std::tuple<std::optional<Reads>...> values;
  std::string error;
  // A left fold over && runs the reads in index order and stops at the first that returns false.
  // For call_mcp_tool (manager, serverId, toolName, arguments), a failed serverId read leaves
  // toolName and arguments unread, and its error becomes the answer.
  const bool read = ([&] {
    // Key K of the row feeds parameter K. The static_assert in dispatch_row keeps the counts
    // equal, so K never indexes past the row's reads.
    auto value = Reader<Reads>::read(app, args, command_row(id).reads[K]);
    if (!value) {
      error = std::move(value.error());
      return false;
    }
    std::get<K>(values).emplace(std::move(*value));
    return true;
  }() && ...);
  if (!read) return std::unexpected(std::move(error));
  // Reached only when every read succeeded, so every optional is engaged and can be moved out.
  return std::tuple<Reads...>(std::move(*std::get<K>(values))...);
}

template <CommandId id>
auto read_row(const App& app, const Arguments& args) {
  using Values = typename SignatureOf<id>::Values;
  // The null pointer only carries the Values tuple type so that read_values can deduce Reads...;
  // it is never dereferenced.
  return read_values<id>(app, args, static_cast<Values*>(nullptr),
                         std::make_index_sequence<std::tuple_size_v<Values>>{});
}

template <CommandId id>
Task<CommandResult> run_row(App app, const Arguments& args) {
  // The row is read before the handler's task starts, so a read error answers without any work
  // running. On success the tuple is unpacked into the handler's parameters and its Task is
  // awaited.
  auto values = read_row<id>(app, args);
  if (!values) co_return std::unexpected(std::move(values.error()));
  co_return co_await std::apply([&](auto&&... v) { return handler<id>(app, std::move(v)...); }, std::move(*values));
}

// ---- dispatch ----------------------------------------------------------------

// A command whose work throws (a library on an input it did not expect, an
// allocation that fails) answers its call with an error, as the shell does
// for a call that fails before it reaches us; the program goes on.
std::string command_failed(std::string_view command, std::exception_ptr error) {
  // `error` keeps the exception, and so its what(), alive to the end.
  const char* what = "an unknown exception";
  // Rethrowing is how the exception's type is reached from an exception_ptr. A type not derived
  // from std::exception keeps the fallback text.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  std::fprintf(stderr, "[app] command %.*s failed: %s\n", static_cast<int>(command.size()), command.data(), what);
  // Formatting allocates and may throw, for instance when memory is what ran out; in that case the
  // detail is dropped and a fixed message is returned.
  try {
    return fmt::format("the call failed: {}", what);
  } catch (...) {
    return "the call failed";
  }
}

template <std::size_t row>
void dispatch_row(const App& app, shell::Call& call) {
  // Row and id coincide because table_is_sound checks that each row sits at its CommandId's index.
  // That is what lets kDispatch and kReadOnly be indexed by id.
  constexpr CommandId id = kCommands[row].id;
  static_assert(!std::is_same_v<std::remove_cvref_t<decltype(handler<id>)>, Unhandled>,
                "a command of the table has no handler");
  static_assert(std::tuple_size_v<typename SignatureOf<id>::Values> == command_row(id).read_count(),
                "a handler takes what its row reads, one parameter for each");

  // The handler's declared answer type picks the path at compile time. A plain CommandResult is
  // read and answered here, on the calling thread.
  if constexpr (std::is_same_v<typename SignatureOf<id>::Answer, CommandResult>) {
    Arguments args(call.name, call.arguments);
    auto values = read_row<id>(app, args);
    // A read error is the reply, and the handler is never called.
    if (!values) return call.reply(std::unexpected(std::move(values.error())));
    call.reply(std::apply([&](auto&&... v) { return handler<id>(app, std::move(v)...); }, std::move(*values)));
  } else {
    static_assert(std::is_same_v<typename SignatureOf<id>::Answer, Task<CommandResult>>,
                  "a handler answers a CommandResult or a Task of one");
    // The task owns a copy of the application pointer and the call moved out of the caller's
    // object, so the caller must not use `call` after this returns. Arguments are rebuilt inside
    // the task from the moved call.
    runtime::spawn([app, call = std::move(call)]() mutable -> Task<void> {
      Arguments args(call.name, call.arguments);
      CommandResult result;
      // The reads and the handler both run inside the try, so an exception from either becomes an
      // error reply naming the command. The reply below follows either outcome, so the call is
      // answered once.
      try {
        result = co_await run_row<id>(app, args);
      } catch (...) {
        result = std::unexpected(command_failed(call.name, std::current_exception()));
      }
      call.reply(std::move(result));
    });
  }
}

using Dispatch = void (*)(const App&, shell::Call&);

// One entry per row, so a row without a handler does not compile.
constexpr auto kDispatch = []<std::size_t... row>(std::index_sequence<row...>) {
  // Expanding the index sequence instantiates dispatch_row for each row from 0 to the count minus
  // one, and that instantiation is what fires each row's static_asserts.
  return std::array<Dispatch, sizeof...(row)>{&dispatch_row<row>...};
}(std::make_index_sequence<std::size(kCommands)>{});

template <std::size_t row>
std::expected<void, std::string> read_only(const App& app, const shell::Call& call) {
  Arguments args(call.name, call.arguments);
  // Performs the same reads as dispatch, managed-state lookups included, then drops the values;
  // the handler is not called.
  auto values = read_row<kCommands[row].id>(app, args);
  if (!values) return std::unexpected(std::move(values.error()));
  return {};
}

using ReadOnly = std::expected<void, std::string> (*)(const App&, const shell::Call&);

constexpr auto kReadOnly = []<std::size_t... row>(std::index_sequence<row...>) {
  return std::array<ReadOnly, sizeof...(row)>{&read_only<row>...};
}(std::make_index_sequence<std::size(kCommands)>{});

}  // namespace

std::expected<void, std::string> read_command_arguments(const std::shared_ptr<AppHandle>& app, CommandId id,
                                                        const shell::Call& call) {
  // The id indexes kReadOnly directly, so it must be a CommandId value within the table; no range
  // check is made here.
  return kReadOnly[static_cast<std::size_t>(id)](app, call);
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

bool dispatch_command(const std::shared_ptr<AppHandle>& app, shell::Call& call) {
  // Recognition is exact and case-sensitive. An unknown name returns false before anything reads
  // or moves `call`.
  const auto id = find_command(call.name);
  if (!id) return false;
  kDispatch[static_cast<std::size_t>(*id)](app, call);
  return true;
}

}  // namespace corvala::app
