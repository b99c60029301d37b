// The JSON parser and the record readers that take outside text whole: the
// tool-server list file, a line of the local model stream, the local server's
// version and model list, the providers' error bodies.
#include <cstddef>
#include <cstdint>

#include "check.hpp"
#include "json/parse.hpp"
#include "llm/anthropic/anthropic_error.hpp"
#include "llm/openai/openai_error.hpp"
#include "mcp/server_config.hpp"
#include "ollama/records.hpp"
#include "ollama/streaming/generate_chunk.hpp"

using namespace corvala;
using fuzz::check;

namespace {

// The three ways of parsing agree, and what the parser accepts survives being
// written and read again.
void parse_consistently(std::string_view text) {
  json::SourceMap quick;
  json::SourceMap located;
  located.track_positions = true;
  auto plain = json::parse(text);
  auto with_duplicates = json::parse(text, &quick);
  auto with_positions = json::parse(text, &located);
  check(plain.has_value() == with_duplicates.has_value() && plain.has_value() == with_positions.has_value(),
        "parse outcome depends on the source map");
  if (!plain) {
    check(plain.error() == with_duplicates.error() && plain.error() == with_positions.error(),
          "parse message depends on the source map");
    check(plain.error().find(" at line ") != std::string::npos, "parse message without a position");
    return;
  }
  check(*plain == *with_duplicates && *plain == *with_positions, "parsed value depends on the source map");
  check(quick.duplicates.size() == located.duplicates.size(), "repeated names depend on positions");
  auto again = json::parse(plain->dump());
  check(again.has_value() && *again == *plain, "a written value does not read back the same");
}

void read_server_list(std::string_view text) {
  auto list = mcp::read_server_list(text);
  if (!list) return;
  // What is saved is read back as the same list.
  auto saved = mcp::pretty_server_list(*list);
  check(saved.has_value(), "a server list that was read cannot be written");
  auto reread = mcp::read_server_list(*saved);
  check(reread.has_value() && *reread == *list, "a saved server list reads back differently");
  (void)mcp::server_list_record(*list).dump();
}

// A stream line the quick reader takes is one the full reader reads the same.
void read_stream_line(std::string_view text) {
  auto quick = ollama::read_common_generate_chunk(text);
  auto full = ollama::read_generate_chunk_in_full(text);
  if (quick) check(full.has_value() && *full == *quick, "the quick line reader differs from the full one");
  auto chunk = ollama::read_generate_chunk(text);
  check(chunk.has_value() == full.has_value(), "a stream line reads differently through the quick reader");
  // Into the chunk the previous inputs were read into, as a stream reads its lines.
  static ollama::GenerateChunk reused;
  auto into = ollama::read_generate_chunk_into(text, reused);
  check(into.has_value() == chunk.has_value() && (!into || reused == *chunk),
        "a stream line reads differently into a used chunk");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  parse_consistently(text);
  read_server_list(text);
  read_stream_line(text);
  (void)ollama::read_version_response(text);
  if (auto tags = ollama::read_tags_response(text)) (void)ollama::to_record(tags->models).dump();
  (void)llm::read_openai_error(text);
  (void)llm::read_anthropic_error(text);
  return 0;
}
