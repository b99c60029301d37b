#pragma once
// Two kinds of JSON object: `Value`, whose members are kept in ascending byte
// order of their names (what JSON-RPC peers and tool schemas get), and `Record`,
// whose members keep the order in which they were written (every answer and
// event payload, written field by field).
#include <nlohmann/json.hpp>

namespace corvala::json {

using Value = nlohmann::json;
using Record = nlohmann::ordered_json;

// Converts between the two without reordering anything but object members.
inline Record to_record(const Value& value) { return Record::parse(value.dump()); }
inline Value to_value(const Record& record) { return Value::parse(record.dump()); }

}  // namespace corvala::json
