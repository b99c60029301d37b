/*
 * Turns the result of "initialize" into ServerCapabilities. The outer record is opened against a
 * three-field shape, and each present, non-null member is opened again against its own shape and
 * read as booleans by read_flags. Tools and prompts share the one-flag field list, so their shapes
 * differ only in the record name they carry; resources has two flags. A missing or null member
 * leaves its optional empty, and the first read error ends the whole read.
 */
#include "mcp/server_capabilities.hpp"

#include "runtime/try.hpp"

namespace corvala::mcp {
namespace {

using json::Presence;
using json::ReadError;

// The enum values index kCapabilityFields by position, so their order must match the array's.
enum CapabilityField : std::size_t { kTools, kResources, kPrompts };
constexpr json::FieldSpec kCapabilityFields[] = {
    {"tools", Presence::Optional}, {"resources", Presence::Optional}, {"prompts", Presence::Optional}};
constexpr json::RecordShape kCapabilities{"ServerCapabilities", kCapabilityFields};

// Tools and prompts: one flag.
enum ListChangedField : std::size_t { kListChanged };
constexpr json::FieldSpec kListChangedFields[] = {{"list_changed", Presence::Defaulted}};
constexpr json::RecordShape kToolsShape{"ToolsCapability", kListChangedFields};
constexpr json::RecordShape kPromptsShape{"PromptsCapability", kListChangedFields};

enum ResourcesField : std::size_t { kResourcesSubscribe, kResourcesListChanged };
constexpr json::FieldSpec kResourcesFields[] = {{"subscribe", Presence::Defaulted},
                                                {"list_changed", Presence::Defaulted}};
constexpr json::RecordShape kResourcesShape{"ResourcesCapability", kResourcesFields};

// Flags of one capability record, in field order.
template <std::size_t N>
std::expected<std::array<bool, N>, ReadError> read_flags(const json::Value& value, const json::RecordShape& shape,
                                                         const json::ReadContext& context) {
  CORVALA_TRY(record, json::RecordReader::open(value, shape, context));
  std::array<bool, N> flags{};
  // Flags absent from the record read as false, the default passed here.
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
  for (std::size_t field = 0; field < std::size(kCapabilityFields); ++field) {
    CORVALA_TRY(member, record.any(field));
    // An absent key and an explicit null are treated alike: {"tools": null} leaves caps.tools
    // empty, while {"tools": {}} gives a ToolsCapability with list_changed false.
    if (!member || member->is_null()) continue;
    const json::Value& v = *member;
    if (field == kTools) {
      CORVALA_TRY(flags, read_flags<std::size(kListChangedFields)>(v, kToolsShape, context));
      caps.tools = ToolsCapability{flags[kListChanged]};
    } else if (field == kResources) {
      CORVALA_TRY(flags, read_flags<std::size(kResourcesFields)>(v, kResourcesShape, context));
      caps.resources = ResourcesCapability{flags[kResourcesSubscribe], flags[kResourcesListChanged]};
    } else {
      CORVALA_TRY(flags, read_flags<std::size(kListChangedFields)>(v, kPromptsShape, context));
      caps.prompts = PromptsCapability{flags[kListChanged]};
    }
  }
  return caps;
}

}  // namespace corvala::mcp
