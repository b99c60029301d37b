/*
 * Reads the fields of a record from a JSON object or positional array and turns failures into
 * messages. open checks the whole value once: its type, an array's length, and names given twice
 * or given both as name and alias. The typed readers then go through get and present, which apply
 * each field's Presence, and return ReadError values that point at the value at fault.
 * ReadContext::render later adds the member path from the root and, when the SourceMap tracks
 * positions, that value's position.
 */
#include "json/record_reader.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "runtime/try.hpp"

namespace corvala::json {
namespace {

// A member name as shown between backticks: control characters escaped so that
// a message stays on one line.
std::string shown_name(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out;
}

// The names of the object members on the way from `root` to `target`, joined
// with "." (array elements add nothing); empty when `target` is the root, is
// not inside it, or is reached through arrays only.
std::string member_path(const Value& root, const Value* target) {
  struct Step {
    const Value* node;
    std::size_t parent;       // index in `steps`
    const std::string* name;  // nullptr for an array element or the root
  };
  // steps holds every node visited along with the index of its parent; pending is a depth-first
  // stack of indexes into it.
  std::vector<Step> steps{{&root, 0, nullptr}};
  std::vector<std::size_t> pending{0};  // explicit stack: nesting depth is not bounded here
  std::optional<std::size_t> found;
  while (!pending.empty() && !found) {
    const std::size_t index = pending.back();
    pending.pop_back();
    const Value* node = steps[index].node;
    if (node == target) {
      found = index;
      break;
    }
    if (node->is_object()) {
      for (auto it = node->begin(); it != node->end(); ++it) {
        // The key's address stays valid because the tree is only read here.
        steps.push_back({&*it, index, &it.key()});
        pending.push_back(steps.size() - 1);
      }
    } else if (node->is_array()) {
      for (const auto& item : *node) {
        steps.push_back({&item, index, nullptr});
        pending.push_back(steps.size() - 1);
      }
    }
  }
  if (!found) return {};
  std::vector<const std::string*> names;
  // Walks from the match back to the root at index 0, collecting member names deepest first; for
  // root {"a":[{"b":1}]} and the 1 as target, the names are b then a, joined below as "a.b".
  for (std::size_t i = *found; i != 0; i = steps[i].parent) {
    if (steps[i].name) names.push_back(steps[i].name);
  }
  std::string path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!path.empty()) path += '.';
    path += shown_name(**name);
  }
  return path;
}

}  // namespace

std::string describe_unexpected(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "boolean";
    case Value::value_t::number_unsigned:
    // Both integer kinds read as "integer", so a message never reveals signedness.
    case Value::value_t::number_integer: return "integer";
    case Value::value_t::number_float: return "floating point";
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "value";
  }
}

ReadError invalid_type(const Value& value, std::string_view expected) {
  // names_member is set so that render appends the path of the member holding the value.
  return {fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected), &value, {}, true};
}

std::string ReadContext::render(const ReadError& error) const {
  std::string text = error.message;
  if (error.names_member && error.at && root) {
    if (auto path = member_path(*root, error.at); !path.empty()) text += fmt::format(" for field `{}`", path);
  }
  // Without tracked positions there is no suffix at all, not even for an error carrying where.
  if (!map || !map->track_positions) return text;
  std::optional<Position> at = error.where;
  // An explicit where comes first; otherwise the root uses root_end and any other value its ends
  // entry, and a value with no entry gets no suffix.
  if (!at && error.at) {
    if (error.at == root) {
      at = map->root_end;
    } else if (auto it = map->ends.find(error.at); it != map->ends.end()) {
      at = it->second;
    }
  }
  if (!at) return text;
  return text + position_suffix(*at);
}

std::expected<RecordReader, ReadError> RecordReader::open(const Value& value, const RecordShape& shape,
                                                          const ReadContext& context) {
  if (value.is_array()) {
    // Fewer elements than fields are accepted here; a missing one fails later, when it is read.
    if (value.size() > shape.fields.size()) {
      return std::unexpected(ReadError{
          fmt::format("invalid length {}, expected fewer elements in array", value.size()), &value, {}});
    }
    return RecordReader(value, shape, context, true);
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, fmt::format("struct {}", shape.name)));

  if (context.map && !context.map->duplicates.empty()) {
    // Duplicates inside the root object were recorded with nullptr, so the root is matched by that
    // key.
    const Value* key = (&value == context.root) ? nullptr : &value;
    for (const auto& dup : context.map->duplicates) {
      if (dup.object != key) continue;
      for (const auto& field : shape.fields) {
        // Only repeated names of this shape's fields (by name or alias) are refused, reported at
        // the position just after the repeated name; unknown repeated members are ignored.
        if (dup.key == field.name || (!field.alias.empty() && dup.key == field.alias)) {
          return std::unexpected(ReadError{fmt::format("duplicate field `{}`", field.name), nullptr, dup.at});
        }
      }
    }
  }
  for (const auto& field : shape.fields) {
    if (field.alias.empty()) continue;
    auto a = value.find(field.name);
    auto b = value.find(field.alias);
    if (a != value.end() && b != value.end()) {
      // A field given under both its name and its alias is a duplicate, blamed on the alias
      // member's value.
      return std::unexpected(ReadError{fmt::format("duplicate field `{}`", field.name), &*b, {}});
    }
  }
  return RecordReader(value, shape, context, false);
}

const Value* RecordReader::get(std::size_t field) const {
  if (positional_) return field < value_->size() ? &(*value_)[field] : nullptr;
  const auto& spec = shape_->fields[field];
  // The main name is looked up before the alias.
  if (auto it = value_->find(spec.name); it != value_->end()) return &*it;
  if (!spec.alias.empty()) {
    if (auto it = value_->find(spec.alias); it != value_->end()) return &*it;
  }
  return nullptr;
}

ReadError RecordReader::absent(std::size_t field) const {
  if (positional_) {
    // An array of 2 read as a 3-field struct X gives "invalid length 2, expected struct X with 3
    // elements".
    return {fmt::format("invalid length {}, expected struct {} with {} elements", value_->size(), shape_->name,
                        shape_->fields.size()),
            value_, {}};
  }
  return {fmt::format("missing field `{}`", shape_->fields[field].name), value_, {}};
}

std::expected<const Value*, ReadError> RecordReader::present(std::size_t field) const {
  const Value* v = get(field);
  const Presence presence = shape_->fields[field].presence;
  if (v) {
    // A present null is absent only for Optional fields; for Required and Defaulted ones it is
    // returned, so the typed reader then refuses it as "invalid type: null".
    if (v->is_null() && presence == Presence::Optional) return nullptr;
    return v;
  }
  if (presence == Presence::Defaulted) return nullptr;
  // Positionally an Optional field must still have its element; only null stands for none.
  if (presence == Presence::Optional && !positional_) return nullptr;
  return std::unexpected(absent(field));
}

std::expected<const Value*, ReadError> RecordReader::any(std::size_t field) const {
  const Value* v = get(field);
  // A present null is returned as a value even for an Optional field; only a missing field goes
  // through present.
  if (v) return v;
  return present(field);
}

std::expected<std::optional<std::string>, ReadError> RecordReader::optional_text(std::size_t field) const {
  CORVALA_TRY(v, present(field));
  if (!v) return std::nullopt;
  if (!v->is_string()) return std::unexpected(invalid_type(*v, kExpectString));
  return v->get<std::string>();
}

std::expected<std::string, ReadError> RecordReader::text(std::size_t field) const {
  CORVALA_TRY(v, optional_text(field));
  // Reached when an Optional field is null or missing, or a Defaulted one is missing: text has no
  // default to give.
  if (!v) return std::unexpected(absent(field));
  return std::move(*v);
}

std::expected<std::optional<bool>, ReadError> RecordReader::optional_boolean(std::size_t field) const {
  CORVALA_TRY(v, present(field));
  if (!v) return std::nullopt;
  if (!v->is_boolean()) return std::unexpected(invalid_type(*v, kExpectBoolean));
  return v->get<bool>();
}

std::expected<bool, ReadError> RecordReader::boolean(std::size_t field, bool fallback) const {
  CORVALA_TRY(v, optional_boolean(field));
  // The fallback covers a missing Defaulted or Optional field and a null Optional one.
  return v.value_or(fallback);
}

std::expected<std::optional<std::uint64_t>, ReadError> RecordReader::optional_u64(std::size_t field) const {
  CORVALA_TRY(v, present(field));
  if (!v) return std::nullopt;
  if (!v->is_number_unsigned()) {
    // nlohmann counts unsigned numbers as integers too, so this branch takes the signed kind:
    // non-negative values are accepted and negatives and floats refused, so 1.0 fails as "floating
    // point".
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return v->get<std::uint64_t>();
    return std::unexpected(invalid_type(*v, "u64"));
  }
  return v->get<std::uint64_t>();
}

std::expected<std::uint64_t, ReadError> RecordReader::u64(std::size_t field) const {
  CORVALA_TRY(v, optional_u64(field));
  if (!v) return std::unexpected(absent(field));
  return *v;
}

std::expected<std::optional<std::int64_t>, ReadError> RecordReader::optional_i64(std::size_t field) const {
  CORVALA_TRY(v, present(field));
  if (!v) return std::nullopt;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  // Unsigned values above INT64_MAX, such as 9223372036854775808, fall through to the error.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v->get<std::uint64_t>());
  return std::unexpected(invalid_type(*v, "i64"));
}

}  // namespace corvala::json
