#pragma once
// Parsing JSON text with the positions that error messages need.
//
// The parser is strict (RFC 8259, UTF-8 only, nothing but white space after the
// value) and writes its failures as "<what> at line L column C". A member name
// given twice keeps its last value; when a SourceMap is passed it also records
// every repeated name, so that record readers can refuse them.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/json.hpp"

namespace corvala::json {

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

std::string position_suffix(Position at);  // " at line L column C"

struct SourceMap {
  struct Duplicate {
    const Value* object;  // nullptr for the root object
    std::string key;
    Position at;          // just after the repeated name
  };

  // With false, only the (rare) repeated names are recorded: cheap enough for
  // every line of a stream. Positions are then found by parsing again.
  bool track_positions = false;

  Position root_end;
  std::unordered_map<const Value*, Position> ends;  // the end of each nested value
  std::vector<Duplicate> duplicates;
};

// The whole text as one value. Nested values keep their addresses when the
// returned root is moved, which is what SourceMap keys rely on.
std::expected<Value, std::string> parse(std::string_view text, SourceMap* map = nullptr);

}  // namespace corvala::json
