#pragma once
// Both providers wrap their error in {"error": {...}}: the envelope is read
// once here, the inner record by each provider's own reader.
#include <expected>

#include "json/record_reader.hpp"

namespace corvala::llm {

template <class Envelope, class ReadInner>
std::expected<Envelope, json::ReadError> read_error_envelope(const json::Value& value,
                                                             const json::RecordShape& shape,
                                                             const json::ReadContext& context,
                                                             ReadInner&& read_inner) {
  auto record = json::RecordReader::open(value, shape, context);
  if (!record) return std::unexpected(record.error());
  auto inner = record->any(0);
  if (!inner) return std::unexpected(inner.error());
  auto error = read_inner(**inner, context);
  if (!error) return std::unexpected(error.error());
  return Envelope{std::move(*error)};
}

}  // namespace corvala::llm
