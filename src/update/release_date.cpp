/*
 * Parses an RFC 3339 timestamp into a ReleaseDate and formats one back for display. A cursor walks
 * the text strictly in order: date, 'T', time, optional fraction, then 'Z' or an offset. The first
 * thing that does not fit ends the parse with a message naming the whole text and the reason.
 * Calendar ranges are checked, including leap years.
 */
#include "update/release_date.hpp"

#include <fmt/format.h>

namespace corvala::update {
namespace {

// Gregorian rule: year 100 is not a leap year, year 400 is.
bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12, which the parser checks before calling.
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Reads exactly `count` digits as a decimal number. On failure, the position and `out` are left
  // unchanged.
  bool digits(std::size_t count, unsigned& out) {
    if (pos_ + count > text_.size()) return false;
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += count;
    out = value;
    return true;
  }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool take_either(char a, char b) { return take(a) || take(b); }
  bool at_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  // Callers check at_digit first, because next does not test for the end of the text.
  char next() { return text_[pos_++]; }
  bool done() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::expected<ReleaseDate, std::string> parse_rfc3339(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return std::unexpected(fmt::format("invalid RFC 3339 date `{}`: {}", text, why));
  };
  Cursor at(text);
  ReleaseDate d;
  unsigned year = 0;
  if (!at.digits(4, year) || !at.take('-') || !at.digits(2, d.month) || !at.take('-') || !at.digits(2, d.day)) {
    return fail("expected the date as YYYY-MM-DD");
  }
  d.year = year;
  if (d.month < 1 || d.month > 12) return fail("month out of range");
  if (d.day < 1 || d.day > days_in_month(d.year, d.month)) return fail("day out of range");
  if (!at.take_either('T', 't')) return fail("expected `T` between date and time");
  if (!at.digits(2, d.hour) || !at.take(':') || !at.digits(2, d.minute) || !at.take(':') ||
      !at.digits(2, d.second)) {
    return fail("expected the time as hh:mm:ss");
  }
  // A leap second of 60 is rejected.
  if (d.hour > 23 || d.minute > 59 || d.second > 59) return fail("time of day out of range");
  if (at.take('.')) {
    if (!at.at_digit()) return fail("expected digits after `.`");
    // The first digit is worth 10^8 ns, so ".5" gives 500000000. After nine digits the scale
    // reaches 0, and further digits are read but add nothing.
    std::uint32_t scale = 100'000'000;
    while (at.at_digit()) {
      auto digit = static_cast<std::uint32_t>(at.next() - '0');
      d.nanosecond += digit * scale;
      scale /= 10;
    }
  }
  if (!at.take_either('Z', 'z')) {
    int sign = at.take('+') ? 1 : at.take('-') ? -1 : 0;
    unsigned hours = 0, minutes = 0;
    if (sign == 0 || !at.digits(2, hours) || !at.take(':') || !at.digits(2, minutes)) {
      return fail("expected `Z` or an offset as +hh:mm");
    }
    if (hours > 23 || minutes > 59) return fail("offset out of range");
    // "+05:30" gives 19800 seconds and "-05:30" gives -19800. 'Z' or 'z' leaves the offset at its
    // default.
    d.offset_seconds = sign * static_cast<std::int32_t>(hours * 3600 + minutes * 60);
  }
  if (!at.done()) return fail("unexpected text after the offset");
  return d;
}

std::string format_release_date(const ReleaseDate& d) {
  // Years past 9999 get a '+' and negative years a '-' with four padded digits. Other years are
  // padded to four digits.
  std::string year = d.year > 9999 ? fmt::format("+{}", d.year)
                     : d.year < 0  ? fmt::format("-{:04}", -d.year)
                                   : fmt::format("{:04}", d.year);
  // Trailing zeros are dropped but at least one digit is kept: 500000000 prints as "5" and 0 as
  // "0".
  std::string fraction = fmt::format("{:09}", d.nanosecond);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  auto offset = d.offset_seconds < 0 ? -static_cast<std::int64_t>(d.offset_seconds) : d.offset_seconds;
  // The hour is not zero-padded. The offset prints as sign and hh:mm:ss, so -19800 gives
  // "-05:30:00".
  return fmt::format("{}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}", year, d.month, d.day, d.hour, d.minute,
                     d.second, fraction, d.offset_seconds < 0 ? '-' : '+', offset / 3600, offset / 60 % 60,
                     offset % 60);
}

}  // namespace corvala::update
