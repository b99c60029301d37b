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

  bool operator==(const GenerateChunk&) const = default;
};

// One line's JSON text; the failure is the JSON reader's text with its position.
std::expected<GenerateChunk, std::string> read_generate_chunk(std::string_view line);
// The same into `chunk`, whose strings keep their buffers for the next line:
// a stream reads each of its lines into one chunk. After a failure the
// chunk's contents mean nothing.
std::expected<void, std::string> read_generate_chunk_into(std::string_view line, GenerateChunk& chunk);

// The two readers behind them, for the tests that hold them to each other:
// the quick one reads the common form of a line (a flat object of plain
// names) and declines anything else, which the full one reads.
std::optional<GenerateChunk> read_common_generate_chunk(std::string_view line);
bool read_common_generate_chunk_into(std::string_view line, GenerateChunk& chunk);
std::expected<GenerateChunk, std::string> read_generate_chunk_in_full(std::string_view line);

}  // namespace corvala::ollama
