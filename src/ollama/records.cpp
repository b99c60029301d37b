/*
 * Reads the local server's version and tags replies into records, and writes models and status
 * back as JSON records. Each reply is described by a field table whose order matches an index
 * enum. The record reader opens the object against that table, and the readers fetch fields by
 * index and return the first read error. The public readers parse the body text and, on failure,
 * yield the reader's message as a string.
 */
#include "ollama/records.hpp"

#include "json/record_reader.hpp"
#include "runtime/try.hpp"

namespace corvala::ollama {
namespace {

using json::FieldSpec;
using json::ReadContext;
using json::ReadError;
using json::RecordReader;
using json::RecordShape;
using json::Value;

// The enumerators index kModelFields, so their order must follow the table's.
enum ModelField : std::size_t { kModelName, kModelSize, kModelDigest, kModelModifiedAt };
constexpr FieldSpec kModelFields[] = {{"name"}, {"size"}, {"digest"}, {"modified_at"}};
constexpr RecordShape kModelShape{"ModelResponse", kModelFields};

enum TagsField : std::size_t { kTagsModels };
constexpr FieldSpec kTagsFields[] = {{"models"}};
constexpr RecordShape kTagsShape{"TagsResponse", kTagsFields};

enum VersionField : std::size_t { kServerVersion };
constexpr FieldSpec kVersionFields[] = {{"version"}};
constexpr RecordShape kVersionShape{"VersionResponse", kVersionFields};

std::expected<ModelResponse, ReadError> read_model(const Value& value, const ReadContext& context) {
  CORVALA_TRY(record, RecordReader::open(value, kModelShape, context));
  CORVALA_TRY(name, record.text(kModelName));
  CORVALA_TRY(size, record.u64(kModelSize));
  CORVALA_TRY(digest, record.text(kModelDigest));
  CORVALA_TRY(modified, record.text(kModelModifiedAt));
  return ModelResponse{std::move(name), size, std::move(digest), std::move(modified)};
}

std::expected<TagsResponse, ReadError> read_tags(const Value& value, const ReadContext& context) {
  CORVALA_TRY(record, RecordReader::open(value, kTagsShape, context));
  // Taken with any() so that an absent list and a non-array are reported apart: one with the
  // absence message, the other with a sequence type error.
  CORVALA_TRY(list, record.any(kTagsModels));
  if (!list) return std::unexpected(record.absent(kTagsModels));
  if (!list->is_array()) return std::unexpected(json::invalid_type(*list, json::kExpectSequence));
  TagsResponse tags;
  for (const auto& item : *list) {
    // One malformed model fails the whole list; no partial list is returned.
    CORVALA_TRY(model, read_model(item, context));
    tags.models.push_back(std::move(model));
  }
  return tags;
}

std::expected<VersionResponse, ReadError> read_version(const Value& value, const ReadContext& context) {
  CORVALA_TRY(record, RecordReader::open(value, kVersionShape, context));
  CORVALA_TRY(version, record.text(kServerVersion));
  return VersionResponse{std::move(version)};
}

}  // namespace

std::expected<VersionResponse, std::string> read_version_response(std::string_view body) {
  return json::read_text(body, read_version);
}

std::expected<TagsResponse, std::string> read_tags_response(std::string_view body) {
  return json::read_text(body, read_tags);
}

json::Record to_record(const ModelResponse& model) {
  json::Record r = json::Record::object();
  r["name"] = model.name;
  r["size"] = model.size;
  r["digest"] = model.digest;
  r["modified_at"] = model.modified_at;
  return r;
}

json::Record to_record(const std::vector<ModelResponse>& models) {
  json::Record list = json::Record::array();
  for (const auto& m : models) list.push_back(to_record(m));
  return list;
}

json::Record to_record(const OllamaStatus& status) {
  json::Record r = json::Record::object();
  r["running"] = status.running;
  // An absent version, as a not-running probe gives, is written as JSON null.
  r["version"] = status.version ? json::Record(*status.version) : json::Record(nullptr);
  r["models"] = to_record(status.models);
  return r;
}

}  // namespace corvala::ollama
