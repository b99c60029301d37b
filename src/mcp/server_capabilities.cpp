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
  CORVALA_TRY(record, json::RecordReader::open(value, shape, context));
  std::array<bool, N> flags{};
  for (std::size_t i = 0; i < N; ++i) {
    CORVALA_TRY(flag, record.boolean(i, false));
    flags[i] = flag;
  }
  return flags;
}

}  // namespace

std::expected<ServerCapabilities, ReadError> read_server_capabilities(const json::Value& value,
                                                                       const json::ReadContext& context) {
  CORVALA_TRY(record, json::RecordReader::open(value, kCapabilities, context));
  ServerCapabilities caps;
  for (std::size_t field = 0; field < 3; ++field) {
    CORVALA_TRY(member, record.any(field));
    if (!member || member->is_null()) continue;
    const json::Value& v = *member;
    if (field == 0) {
      CORVALA_TRY(flags, read_flags<1>(v, kTools, context));
      caps.tools = ToolsCapability{flags[0]};
    } else if (field == 1) {
      CORVALA_TRY(flags, read_flags<2>(v, kResources, context));
      caps.resources = ResourcesCapability{flags[0], flags[1]};
    } else {
      CORVALA_TRY(flags, read_flags<1>(v, kPrompts, context));
      caps.prompts = PromptsCapability{flags[0]};
    }
  }
  return caps;
}

}  // namespace corvala::mcp
