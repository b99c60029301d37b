#pragma once
// Two kinds of JSON object: `Value`, whose members are kept in ascending byte
// order of their names (what JSON-RPC peers and tool schemas get), and `Record`,
// whose members keep the order in which they were written (every answer and
// event payload, written field by field).
#include <nlohmann/json.hpp>

namespace corvala::json {

using Value = nlohmann::json;
using Record = nlohmann::ordered_json;

// Converts between the two without reordering anything but object members:
// nlohmann's converting constructor copies the tree node by node, each number
// keeping its kind, with no text in between.
inline Record to_record(const Value& value) { return Record(value); }
inline Value to_value(const Record& record) { return Value(record); }

}  // namespace corvala::json
