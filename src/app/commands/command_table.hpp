#pragma once
// The program's commands, in one table: each command's name, its id, and what
// it reads before it runs, in reading order. Name recognition and id-to-name
// are built from the table; the dispatcher gives every row its handler.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvala::app {

enum class CommandId {
  greet,
  store_session,
  get_session,
  clear_session,
  store_api_key,
  get_api_key,
  delete_api_key,
  validate_api_key,
  store_validated_api_key,
  ollama_detect,
  ollama_list_models,
  ollama_start_service,
  get_memory_status,
  check_memory_warning,
  detect_oom_error,
  ollama_generate_stream,
  ollama_cancel_stream,
  list_mcp_servers,
  register_mcp_server,
  remove_mcp_server,
  list_mcp_tools,
  call_mcp_tool,
  trigger_screenshot,
  toggle_clipboard_monitor,
  context_menu_action,
  check_for_updates,
};

// What a command reads, in order: managed state and arguments, each by its
// key. The first that fails is the command's answer. The handler's
// parameters, in the same order, say which is state and of what type.
using ReadKeys = std::array<std::string_view, 4>;

struct CommandRow {
  std::string_view name;
  CommandId id;
  ReadKeys reads{};

  constexpr std::size_t read_count() const {
    std::size_t n = 0;
    while (n < reads.size() && !reads[n].empty()) ++n;
    return n;
  }
};

// In the order of CommandId.
inline constexpr CommandRow kCommands[] = {
    {"greet", CommandId::greet, {"name"}},
    {"store_session", CommandId::store_session, {"token", "keychain"}},
    {"get_session", CommandId::get_session, {"keychain"}},
    {"clear_session", CommandId::clear_session, {"keychain"}},
    {"store_api_key", CommandId::store_api_key, {"provider", "key", "keychain"}},
    {"get_api_key", CommandId::get_api_key, {"provider", "keychain"}},
    {"delete_api_key", CommandId::delete_api_key, {"provider", "keychain"}},
    {"validate_api_key", CommandId::validate_api_key, {"provider", "key"}},
    {"store_validated_api_key", CommandId::store_validated_api_key, {"provider", "key", "keychain"}},
    {"ollama_detect", CommandId::ollama_detect},
    {"ollama_list_models", CommandId::ollama_list_models},
    {"ollama_start_service", CommandId::ollama_start_service},
    {"get_memory_status", CommandId::get_memory_status},
    {"check_memory_warning", CommandId::check_memory_warning},
    {"detect_oom_error", CommandId::detect_oom_error, {"errorMessage"}},
    {"ollama_generate_stream", CommandId::ollama_generate_stream, {"registry", "model", "prompt", "requestId"}},
    {"ollama_cancel_stream", CommandId::ollama_cancel_stream, {"registry", "requestId"}},
    {"list_mcp_servers", CommandId::list_mcp_servers, {"manager"}},
    {"register_mcp_server", CommandId::register_mcp_server, {"manager", "config"}},
    {"remove_mcp_server", CommandId::remove_mcp_server, {"manager", "serverId"}},
    {"list_mcp_tools", CommandId::list_mcp_tools, {"manager", "serverId"}},
    {"call_mcp_tool", CommandId::call_mcp_tool, {"manager", "serverId", "toolName", "arguments"}},
    {"trigger_screenshot", CommandId::trigger_screenshot},
    {"toggle_clipboard_monitor", CommandId::toggle_clipboard_monitor, {"enabled", "monitor"}},
    {"context_menu_action", CommandId::context_menu_action, {"filePath", "skillId"}},
    {"check_for_updates", CommandId::check_for_updates},
};

inline constexpr int kCommandCount = static_cast<int>(std::size(kCommands));

constexpr const CommandRow& command_row(CommandId id) { return kCommands[static_cast<std::size_t>(id)]; }

namespace command_table {

// Names are told apart by their length and their first and last four bytes,
// multiplied by a seed chosen at compile time so that no two names share a
// slot: recognition is one multiplication, one slot and one comparison, and
// allocates nothing. A name shorter or longer than every command's is turned
// away before it is read.
inline constexpr std::size_t kShortestName = 4;
inline constexpr std::size_t kLongestName = 24;
inline constexpr std::size_t kSlotBits = 6;
inline constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;

constexpr std::uint64_t word4(const char* p) noexcept {
  // Little-endian whatever the machine; the compiler reads it as one load.
  return std::uint64_t{static_cast<unsigned char>(p[0])} | std::uint64_t{static_cast<unsigned char>(p[1])} << 8 |
         std::uint64_t{static_cast<unsigned char>(p[2])} << 16 | std::uint64_t{static_cast<unsigned char>(p[3])} << 24;
}

// For kShortestName <= name.size().
constexpr std::size_t slot_of(std::string_view name, std::uint64_t seed) noexcept {
  const std::size_t n = name.size();
  const std::uint64_t key = (word4(name.data()) | word4(name.data() + n - 4) << 32) ^ n;
  return static_cast<std::size_t>((key * seed) >> (64 - kSlotBits));
}

consteval std::uint64_t find_seed() {
  for (std::uint64_t k = 1; k < 100000; ++k) {
    const std::uint64_t seed = (k * 0x9E3779B97F4A7C15u) | 1;
    std::uint64_t taken = 0;
    bool separated = true;
    for (const auto& row : kCommands) {
      if (row.name.size() < kShortestName) return 0;
      const std::uint64_t bit = std::uint64_t{1} << slot_of(row.name, seed);
      separated = separated && !(taken & bit);
      taken |= bit;
    }
    if (separated) return seed;
  }
  return 0;
}

// A slot holds its name's bytes itself, so that recognition reads one place.
struct alignas(32) NameSlot {
  std::array<char, kLongestName> bytes{};
  std::uint8_t size = 0;  // 0: an empty slot
  CommandId id{};
};

struct NameIndex {
  std::uint64_t seed = 0;  // 0: no seed separates the names
  std::array<NameSlot, kSlots> slots{};
};

consteval NameIndex build_name_index() {
  NameIndex index{find_seed(), {}};
  if (index.seed == 0) return index;
  for (const auto& row : kCommands) {
    auto& slot = index.slots[slot_of(row.name, index.seed)];
    for (std::size_t c = 0; c < row.name.size() && c < kLongestName; ++c) slot.bytes[c] = row.name[c];
    slot.size = static_cast<std::uint8_t>(row.name.size());
    slot.id = row.id;
  }
  return index;
}

inline constexpr NameIndex kNameIndex = build_name_index();

consteval bool table_is_sound() {
  for (std::size_t i = 0; i < std::size(kCommands); ++i) {
    const std::size_t length = kCommands[i].name.size();
    if (kCommands[i].id != static_cast<CommandId>(i) || length < kShortestName || length > kLongestName) {
      return false;
    }
    for (std::size_t k = kCommands[i].read_count(); k < kCommands[i].reads.size(); ++k) {
      if (!kCommands[i].reads[k].empty()) return false;  // a gap in the reading order
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (kCommands[j].name == kCommands[i].name) return false;
    }
  }
  return true;
}

static_assert(table_is_sound(),
              "every row in CommandId order, with a distinct name of 4 to 24 bytes and no gap among its reads");
static_assert(kNameIndex.seed != 0, "no seed gives every name its own slot: widen kSlotBits");

}  // namespace command_table

// Exact, case-sensitive recognition; allocates nothing.
std::optional<CommandId> find_command(std::string_view name) noexcept;

std::string_view command_name(CommandId id) noexcept;

}  // namespace corvala::app
