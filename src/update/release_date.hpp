#pragma once
// Release dates: read from RFC 3339 text, written in the update answer's form
// ("2025-03-01 9:05:00.0 +00:00:00").
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvala::update {

struct ReleaseDate {
  std::int64_t year = 0;
  unsigned month = 1, day = 1;
  unsigned hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  std::int32_t offset_seconds = 0;  // east of UTC
};

// "2025-03-01T09:05:00Z", "2025-03-01t09:05:00.25+05:30"; digits of the
// fraction beyond nanoseconds are dropped.
std::expected<ReleaseDate, std::string> parse_rfc3339(std::string_view text);

// Date, time of day and offset as they were given: the year in at least four
// digits ("+" before more than four), the hour unpadded, the fraction without
// trailing zeros but with one digit at least, the offset as +hh:mm:ss.
std::string format_release_date(const ReleaseDate& date);

}  // namespace corvala::update
