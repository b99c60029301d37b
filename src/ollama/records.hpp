#pragma once
// The records read from the local server and the answers built from them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace corvala::ollama {

struct ModelResponse {
  std::string name;
  std::uint64_t size = 0;
  std::string digest;
  std::string modified_at;  // verbatim
};

struct VersionResponse {
  std::string version;
};

struct TagsResponse {
  std::vector<ModelResponse> models;
};

struct OllamaStatus {
  bool running = false;
  std::optional<std::string> version;
  std::vector<ModelResponse> models;
};

// Strict readers: listed keys exactly once with their types, others ignored.
std::expected<VersionResponse, std::string> read_version_response(std::string_view body);
std::expected<TagsResponse, std::string> read_tags_response(std::string_view body);

json::Record to_record(const ModelResponse& model);
json::Record to_record(const std::vector<ModelResponse>& models);
json::Record to_record(const OllamaStatus& status);

}  // namespace corvala::ollama
