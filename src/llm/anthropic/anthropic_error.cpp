/*
 * Reads Anthropic's error body. The shared envelope reader opens {"error": ...} and hands the
 * inner value to read_error, which requires a text message and accepts an optional type.
 */
#include "llm/anthropic/anthropic_error.hpp"

#include "json/record_reader.hpp"
#include "llm/error_envelope.hpp"
#include "runtime/try.hpp"

namespace corvala::llm {

namespace {

using json::FieldSpec;
using json::Presence;
using json::ReadContext;
using json::ReadError;
using json::RecordReader;
using json::RecordShape;
using json::Value;

constexpr RecordShape kEnvelope{"AnthropicErrorEnvelope", kErrorEnvelopeFields};

// These values index kErrorFields, so the enum and the array must keep the same order.
enum ErrorField : std::size_t { kMessage, kType };
constexpr FieldSpec kErrorFields[] = {{"message"}, {"type", Presence::Optional}};
constexpr RecordShape kError{"AnthropicError", kErrorFields};

std::expected<AnthropicError, ReadError> read_error(const Value& value, const ReadContext& context) {
  CORVALA_TRY(record, RecordReader::open(value, kError, context));
  // A missing message fails the whole read; a missing type only leaves the optional empty.
  CORVALA_TRY(message, record.text(kMessage));
  CORVALA_TRY(type, record.optional_text(kType));
  return AnthropicError{std::move(message), std::move(type)};
}

}  // namespace

std::expected<AnthropicErrorEnvelope, std::string> read_anthropic_error(std::string_view body) {
  // read_text parses the whole body and returns any ReadError as its message string.
  return json::read_text(body, [](const Value& value, const ReadContext& context) {
    return read_error_envelope<AnthropicErrorEnvelope>(value, kEnvelope, context, read_error);
  });
}

}  // namespace corvala::llm
