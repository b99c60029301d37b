/*
 * Reads OpenAI's error body through the shared envelope reader. The inner record requires a text
 * message and may also carry a type and a code.
 */
#include "llm/openai/openai_error.hpp"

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

constexpr RecordShape kEnvelope{"OpenAiErrorEnvelope", kErrorEnvelopeFields};

// These values index kErrorFields, so the enum and the array must keep the same order.
enum ErrorField : std::size_t { kMessage, kType, kCode };
// Only message is required; an absent type or code leaves an empty optional instead of failing.
constexpr FieldSpec kErrorFields[] = {{"message"}, {"type", Presence::Optional}, {"code", Presence::Optional}};
constexpr RecordShape kError{"OpenAiError", kErrorFields};

std::expected<OpenAiError, ReadError> read_error(const Value& value, const ReadContext& context) {
  CORVALA_TRY(record, RecordReader::open(value, kError, context));
  CORVALA_TRY(message, record.text(kMessage));
  CORVALA_TRY(type, record.optional_text(kType));
  CORVALA_TRY(code, record.optional_text(kCode));
  return OpenAiError{std::move(message), std::move(type), std::move(code)};
}

}  // namespace

std::expected<OpenAiErrorEnvelope, std::string> read_openai_error(std::string_view body) {
  // read_text parses the whole body and returns any ReadError as its message string.
  return json::read_text(body, [](const Value& value, const ReadContext& context) {
    return read_error_envelope<OpenAiErrorEnvelope>(value, kEnvelope, context, read_error);
  });
}

}  // namespace corvala::llm
