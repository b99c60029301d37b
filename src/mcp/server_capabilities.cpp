#include "mcp/server_capabilities.hpp"

namespace corvala::mcp {
namespace {

using json::Presence;
using json::ReadError;

constexpr json::FieldSpec kCapabilityFields[] = {
    {"tools", Presence::Optional}, {"resources", Presence::Optional}, {"prompts", Presence::Optional}};
constexpr json::RecordShape kCapabilities{"ServerCapabilities", kCapabilityFields};

constexpr json::FieldSpec kListChangedFields[] = {{"list_changed", Presence::Defaulted}};
constexpr json::RecordShape kTools{"ToolsCapability", kListChangedFields};
constexpr json::RecordShape kPrompts{"PromptsCapability", kListChangedFields};

constexpr json::FieldSpec kResourcesFields[] = {{"subscribe", Presence::Defaulted},
                                                {"list_changed", Presence::Defaulted}};
constexpr json::RecordShape kResources{"ResourcesCapability", kResourcesFields};

// Flags of one capability record, in field order.
template <std::size_t N>
std::expected<std::array<bool, N>, ReadError> read_flags(const json::Value& value, const json::RecordShape& shape,
                                                         const json::ReadContext& context) {
  auto record = json::RecordReader::open(value, shape, context);
  if (!record) return std::unexpected(std::move(record.error()));
  std::array<bool, N> flags{};
  for (std::size_t i = 0; i < N; ++i) {
    auto flag = record->boolean(i, false);
    if (!flag) return std::unexpected(std::move(flag.error()));
    flags[i] = *flag;
  }
  return flags;
}

}  // namespace

std::expected<ServerCapabilities, ReadError> read_server_capabilities(const json::Value& value,
                                                                       const json::ReadContext& context) {
  auto record = json::RecordReader::open(value, kCapabilities, context);
  if (!record) return std::unexpected(std::move(record.error()));
  ServerCapabilities caps;
  for (std::size_t field = 0; field < 3; ++field) {
    auto member = record->any(field);
    if (!member) return std::unexpected(std::move(member.error()));
    if (!*member || (*member)->is_null()) continue;
    const json::Value& v = **member;
    if (field == 0) {
      auto flags = read_flags<1>(v, kTools, context);
      if (!flags) return std::unexpected(std::move(flags.error()));
      caps.tools = ToolsCapability{(*flags)[0]};
    } else if (field == 1) {
      auto flags = read_flags<2>(v, kResources, context);
      if (!flags) return std::unexpected(std::move(flags.error()));
      caps.resources = ResourcesCapability{(*flags)[0], (*flags)[1]};
    } else {
      auto flags = read_flags<1>(v, kPrompts, context);
      if (!flags) return std::unexpected(std::move(flags.error()));
      caps.prompts = PromptsCapability{(*flags)[0]};
    }
  }
  return caps;
}

}  // namespace corvala::mcp
