#include "app/commands/command_table.hpp"

#include <cstring>

namespace corvala::app {
namespace {

template <class Word>
Word load(const char* p) noexcept {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whether two strings of one length n, kShortestName <= n <= kLongestName,
// hold the same bytes: two or three overlapping words cover every byte, with
// no call and no loop.
bool same_bytes(const char* a, const char* b, std::size_t n) noexcept {
  if (n >= 8) {
    std::uint64_t diff = (load<std::uint64_t>(a) ^ load<std::uint64_t>(b)) |
                         (load<std::uint64_t>(a + n - 8) ^ load<std::uint64_t>(b + n - 8));
    if (n > 16) diff |= load<std::uint64_t>(a + 8) ^ load<std::uint64_t>(b + 8);
    return diff == 0;
  }
  return ((load<std::uint32_t>(a) ^ load<std::uint32_t>(b)) |
          (load<std::uint32_t>(a + n - 4) ^ load<std::uint32_t>(b + n - 4))) == 0;
}

}  // namespace

std::optional<CommandId> find_command(std::string_view name) noexcept {
  using namespace command_table;
  if (name.size() - kShortestName > kLongestName - kShortestName) return std::nullopt;  // wraps when shorter
  const NameSlot& slot = kNameIndex.slots[slot_of(name, kNameIndex.seed)];
  if (slot.size != name.size() || !same_bytes(slot.bytes.data(), name.data(), name.size())) return std::nullopt;
  return slot.id;
}

std::string_view command_name(CommandId id) noexcept {
  const auto row = static_cast<std::size_t>(id);
  return row < std::size(kCommands) ? kCommands[row].name : std::string_view{};
}

}  // namespace corvala::app
