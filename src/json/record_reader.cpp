#include "json/record_reader.hpp"

#include <fmt/format.h>

namespace corvala::json {
namespace {

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string float_text(double d) {
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe_unexpected(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Value::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Value::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Value::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Value::value_t::string: return "string " + quote(value.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "value";
  }
}

ReadError invalid_type(const Value& value, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected), &value, {}};
}

std::string ReadContext::render(const ReadError& error) const {
  if (!map || !map->track_positions) return error.message;
  std::optional<Position> at = error.where;
  if (!at && error.at) {
    if (error.at == root) {
      at = map->root_end;
    } else if (auto it = map->ends.find(error.at); it != map->ends.end()) {
      at = it->second;
    }
  }
  if (!at) return error.message;
  return error.message + position_suffix(*at);
}

std::expected<RecordReader, ReadError> RecordReader::open(const Value& value, const RecordShape& shape,
                                                          const ReadContext& context) {
  if (value.is_array()) {
    if (value.size() > shape.fields.size()) {
      return std::unexpected(ReadError{
          fmt::format("invalid length {}, expected fewer elements in array", value.size()), &value, {}});
    }
    return RecordReader(value, shape, context, true);
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, fmt::format("struct {}", shape.name)));

  if (context.map && !context.map->duplicates.empty()) {
    const Value* key = (&value == context.root) ? nullptr : &value;
    for (const auto& dup : context.map->duplicates) {
      if (dup.object != key) continue;
      for (const auto& field : shape.fields) {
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
      return std::unexpected(ReadError{fmt::format("duplicate field `{}`", field.name), &*b, {}});
    }
  }
  return RecordReader(value, shape, context, false);
}

const Value* RecordReader::get(std::size_t field) const {
  if (positional_) return field < value_->size() ? &(*value_)[field] : nullptr;
  const auto& spec = shape_->fields[field];
  if (auto it = value_->find(spec.name); it != value_->end()) return &*it;
  if (!spec.alias.empty()) {
    if (auto it = value_->find(spec.alias); it != value_->end()) return &*it;
  }
  return nullptr;
}

ReadError RecordReader::absent(std::size_t field) const {
  if (positional_) {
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
    if (v->is_null() && presence == Presence::Optional) return nullptr;
    return v;
  }
  if (presence == Presence::Defaulted) return nullptr;
  if (presence == Presence::Optional && !positional_) return nullptr;
  return std::unexpected(absent(field));
}

std::expected<const Value*, ReadError> RecordReader::any(std::size_t field) const {
  const Value* v = get(field);
  if (v) return v;
  return present(field);
}

std::expected<std::optional<std::string>, ReadError> RecordReader::optional_text(std::size_t field) const {
  auto v = present(field);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::nullopt;
  if (!(*v)->is_string()) return std::unexpected(invalid_type(**v, kExpectString));
  return (*v)->get<std::string>();
}

std::expected<std::string, ReadError> RecordReader::text(std::size_t field) const {
  auto v = optional_text(field);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::unexpected(absent(field));
  return std::move(**v);
}

std::expected<std::optional<bool>, ReadError> RecordReader::optional_boolean(std::size_t field) const {
  auto v = present(field);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::nullopt;
  if (!(*v)->is_boolean()) return std::unexpected(invalid_type(**v, kExpectBoolean));
  return (*v)->get<bool>();
}

std::expected<bool, ReadError> RecordReader::boolean(std::size_t field, bool fallback) const {
  auto v = optional_boolean(field);
  if (!v) return std::unexpected(std::move(v.error()));
  return v->value_or(fallback);
}

std::expected<std::optional<std::uint64_t>, ReadError> RecordReader::optional_u64(std::size_t field) const {
  auto v = present(field);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::nullopt;
  if (!(*v)->is_number_unsigned()) {
    if ((*v)->is_number_integer() && (*v)->get<std::int64_t>() >= 0) return (*v)->get<std::uint64_t>();
    return std::unexpected(invalid_type(**v, "u64"));
  }
  return (*v)->get<std::uint64_t>();
}

std::expected<std::uint64_t, ReadError> RecordReader::u64(std::size_t field) const {
  auto v = optional_u64(field);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::unexpected(absent(field));
  return **v;
}

std::expected<std::optional<std::int64_t>, ReadError> RecordReader::optional_i64(std::size_t field) const {
  auto v = present(field);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::nullopt;
  if ((*v)->is_number_integer() && !(*v)->is_number_unsigned()) return (*v)->get<std::int64_t>();
  if ((*v)->is_number_unsigned() &&
      (*v)->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>((*v)->get<std::uint64_t>());
  return std::unexpected(invalid_type(**v, "i64"));
}

}  // namespace corvala::json
