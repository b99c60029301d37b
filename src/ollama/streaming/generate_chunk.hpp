#pragma once
// One line of the local server's streamed generate reply.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvala::ollama {

struct GenerateChunk {
  std::string model;
  std::string created_at;
  std::optional<std::string> response;
  bool done = false;
  std::optional<std::vector<std::int32_t>> context;
  std::optional<std::uint64_t> total_duration;  // nanoseconds
  std::optional<std::uint64_t> load_duration;
  std::optional<std::uint64_t> prompt_eval_count;
  std::optional<std::uint64_t> eval_count;
  std::optional<std::uint64_t> eval_duration;
};

// One line's JSON text; the failure is the JSON reader's text with its position.
std::expected<GenerateChunk, std::string> read_generate_chunk(std::string_view line);

}  // namespace corvala::ollama
