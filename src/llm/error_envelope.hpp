#pragma once
// Both providers wrap their error in {"error": {...}}: the envelope is read
// once here, the inner record by each provider's own reader.
#include <expected>

#include "json/record_reader.hpp"
#include "runtime/try.hpp"

namespace corvala::llm {

// The envelope's one field; each provider names the record after itself.
enum ErrorEnvelopeField : std::size_t { kEnvelopeError };
inline constexpr json::FieldSpec kErrorEnvelopeFields[] = {{"error"}};

// `shape`: the provider's envelope, named after it, over kErrorEnvelopeFields.
template <class Envelope, class ReadInner>
std::expected<Envelope, json::ReadError> read_error_envelope(const json::Value& value,
                                                             const json::RecordShape& shape,
                                                             const json::ReadContext& context,
                                                             ReadInner&& read_inner) {
  CORVALA_TRY(record, json::RecordReader::open(value, shape, context));
  CORVALA_TRY(inner, record.any(kEnvelopeError));
  CORVALA_TRY(error, read_inner(*inner, context));
  return Envelope{std::move(error)};
}

}  // namespace corvala::llm
