#include "ollama/streaming/generate_chunk.hpp"

#include <limits>

#include "json/record_reader.hpp"
#include "runtime/try.hpp"

namespace corvala::ollama {
namespace {

using json::FieldSpec;
using json::Presence;
using json::ReadContext;
using json::ReadError;
using json::RecordReader;
using json::RecordShape;
using json::Value;

enum Field : std::size_t {
  kModel,
  kCreatedAt,
  kResponse,
  kDone,
  kContext,
  kTotalDuration,  // the counters follow in the order of GenerateChunk's members
  kLoadDuration,
  kPromptEvalCount,
  kEvalCount,
  kEvalDuration,
};

constexpr FieldSpec kFields[] = {
    {"model"},
    {"created_at"},
    {"response", Presence::Optional},
    {"done"},
    {"context", Presence::Optional},
    {"total_duration", Presence::Optional},
    {"load_duration", Presence::Optional},
    {"prompt_eval_count", Presence::Optional},
    {"eval_count", Presence::Optional},
    {"eval_duration", Presence::Optional},
};
// The record reader's name for this record: "struct GenerateChunk".
constexpr RecordShape expecting_generate_chunk{"GenerateChunk", kFields};

std::expected<std::optional<std::vector<std::int32_t>>, ReadError> read_context(const RecordReader& record) {
  CORVALA_TRY(value, record.any(kContext));
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_array()) return std::unexpected(json::invalid_type(*value, json::kExpectSequence));
  std::vector<std::int32_t> out;
  out.reserve(value->size());
  for (const auto& item : *value) {
    bool fits = false;
    if (item.is_number_unsigned()) {
      fits = item.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    } else if (item.is_number_integer()) {
      auto v = item.get<std::int64_t>();
      fits = v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
    }
    if (!fits) return std::unexpected(json::invalid_type(item, "i32"));
    out.push_back(static_cast<std::int32_t>(item.get<std::int64_t>()));
  }
  return out;
}

std::expected<GenerateChunk, ReadError> read_chunk(const Value& value, const ReadContext& context) {
  CORVALA_TRY(record, RecordReader::open(value, expecting_generate_chunk, context));
  GenerateChunk chunk;
  CORVALA_TRY(model, record.text(kModel));
  chunk.model = std::move(model);
  CORVALA_TRY(created, record.text(kCreatedAt));
  chunk.created_at = std::move(created);
  CORVALA_TRY(response, record.optional_text(kResponse));
  chunk.response = std::move(response);
  // Required: absent or null fails.
  const Value* done = record.get(kDone);
  if (!done) return std::unexpected(record.absent(kDone));
  if (!done->is_boolean()) return std::unexpected(json::invalid_type(*done, json::kExpectBoolean));
  chunk.done = done->get<bool>();
  CORVALA_TRY(ctx, read_context(record));
  chunk.context = std::move(ctx);
  std::optional<std::uint64_t>* counters[] = {&chunk.total_duration, &chunk.load_duration, &chunk.prompt_eval_count,
                                              &chunk.eval_count, &chunk.eval_duration};
  for (std::size_t i = 0; i < std::size(counters); ++i) {
    CORVALA_TRY(counter, record.optional_u64(kTotalDuration + i));
    *counters[i] = counter;
  }
  return chunk;
}

}  // namespace

std::expected<GenerateChunk, std::string> read_generate_chunk(std::string_view line) {
  return json::read_text(line, read_chunk);
}

}  // namespace corvala::ollama
