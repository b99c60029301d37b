#include "ollama/records.hpp"

#include "json/record_reader.hpp"

namespace corvala::ollama {
namespace {

using json::FieldSpec;
using json::ReadContext;
using json::ReadError;
using json::RecordReader;
using json::RecordShape;
using json::Value;

constexpr FieldSpec kModelFields[] = {{"name"}, {"size"}, {"digest"}, {"modified_at"}};
constexpr RecordShape kModelShape{"ModelResponse", kModelFields};
constexpr FieldSpec kTagsFields[] = {{"models"}};
constexpr RecordShape kTagsShape{"TagsResponse", kTagsFields};
constexpr FieldSpec kVersionFields[] = {{"version"}};
constexpr RecordShape kVersionShape{"VersionResponse", kVersionFields};

std::expected<ModelResponse, ReadError> read_model(const Value& value, const ReadContext& context) {
  auto record = RecordReader::open(value, kModelShape, context);
  if (!record) return std::unexpected(record.error());
  ModelResponse model;
  auto name = record->text(0);
  if (!name) return std::unexpected(name.error());
  auto size = record->u64(1);
  if (!size) return std::unexpected(size.error());
  auto digest = record->text(2);
  if (!digest) return std::unexpected(digest.error());
  auto modified = record->text(3);
  if (!modified) return std::unexpected(modified.error());
  return ModelResponse{std::move(*name), *size, std::move(*digest), std::move(*modified)};
}

std::expected<TagsResponse, ReadError> read_tags(const Value& value, const ReadContext& context) {
  auto record = RecordReader::open(value, kTagsShape, context);
  if (!record) return std::unexpected(record.error());
  auto list = record->any(0);
  if (!list) return std::unexpected(list.error());
  if (!*list) return std::unexpected(record->absent(0));
  if (!(*list)->is_array()) return std::unexpected(json::invalid_type(**list, json::kExpectSequence));
  TagsResponse tags;
  for (const auto& item : **list) {
    auto model = read_model(item, context);
    if (!model) return std::unexpected(model.error());
    tags.models.push_back(std::move(*model));
  }
  return tags;
}

std::expected<VersionResponse, ReadError> read_version(const Value& value, const ReadContext& context) {
  auto record = RecordReader::open(value, kVersionShape, context);
  if (!record) return std::unexpected(record.error());
  auto version = record->text(0);
  if (!version) return std::unexpected(version.error());
  return VersionResponse{std::move(*version)};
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
  r["version"] = status.version ? json::Record(*status.version) : json::Record(nullptr);
  r["models"] = to_record(status.models);
  return r;
}

}  // namespace corvala::ollama
