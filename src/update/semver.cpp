/*
 * Parses semantic-version text and orders versions by precedence. parse_semver takes off the build
 * metadata after the first '+', then the pre-release after the first '-' in what is left, then
 * reads the three dot-separated numbers. Each part is checked by identifiers or number, and any
 * failure is wrapped in a message that quotes the whole input. compare_precedence compares the
 * numbers and then the pre-release identifiers through compare_identifier; build metadata is
 * checked but never compared. text() writes the parts back in the same layout.
 */
#include "update/semver.hpp"

#include <fmt/format.h>

namespace corvala::update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Empty, non-digit and leading-zero parts are refused before any digit is added. The check before
// each step keeps value*10+digit within 64 bits: "18446744073709551615" passes, but
// "18446744073709551616" fails on its last digit because 1844674407370955161 > (2^64-1-6)/10 =
// 1844674407370955160.
std::expected<std::uint64_t, std::string> number(std::string_view part, std::string_view what) {
  if (part.empty()) return std::unexpected(fmt::format("empty {} number", what));
  if (!all_digits(part)) return std::unexpected(fmt::format("{} number `{}` is not a number", what, part));
  if (part.size() > 1 && part[0] == '0') {
    return std::unexpected(fmt::format("{} number `{}` has a leading zero", what, part));
  }
  std::uint64_t value = 0;
  for (char c : part) {
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::unexpected(fmt::format("{} number `{}` is too large", what, part));
    value = value * 10 + digit;
  }
  return value;
}

// The text is split on every '.', so a leading, trailing or doubled dot gives an empty part and
// fails. With numeric_rules, an all-digit part such as "01" is refused, while "0a" is accepted
// because it is not all digits.
std::expected<std::vector<std::string>, std::string> identifiers(std::string_view text, std::string_view what,
                                                                 bool numeric_rules) {
  std::vector<std::string> out;
  std::size_t i = 0;
  for (;;) {
    auto end = text.find('.', i);
    auto part = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (part.empty()) return std::unexpected(fmt::format("empty identifier in {}", what));
    for (char c : part) {
      if (!is_identifier_char(c)) return std::unexpected(fmt::format("invalid character in {} `{}`", what, part));
    }
    if (numeric_rules && part.size() > 1 && part[0] == '0' && all_digits(part)) {
      return std::unexpected(fmt::format("{} identifier `{}` has a leading zero", what, part));
    }
    out.emplace_back(part);
    if (end == std::string_view::npos) return out;
    i = end + 1;
  }
}

// Numeric identifiers compare as numbers, by length and then by digits, so "9" < "10". Any numeric
// identifier ranks below any alphanumeric one.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    return a <=> b;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;  // ASCII order
}

}  // namespace

std::string SemanticVersion::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  // The first pre-release identifier follows a '-', and each later one follows a '.'.
  for (std::size_t i = 0; i < pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + pre_release[i];
  if (!build.empty()) out += "+" + build;
  return out;
}

std::expected<SemanticVersion, std::string> parse_semver(std::string_view text, bool allow_v) {
  auto fail = [&](const std::string& why) {
    return std::unexpected(fmt::format("invalid semantic version `{}`: {}", text, why));
  };
  std::string_view rest = text;
  if (allow_v && rest.starts_with('v')) rest.remove_prefix(1);

  SemanticVersion v;
  // The '+' is split off first, so a '-' inside the build metadata, as in "1.0.0+build-5", stays
  // in build and does not start a pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = identifiers(rest.substr(plus + 1), "build metadata", false);
    if (!build) return fail(build.error());
    // The raw text is stored; the identifiers result is used only to check it.
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(rest.substr(dash + 1), "pre-release", true);
    if (!pre) return fail(pre.error());
    v.pre_release = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int k = 0; k < 3; ++k) {
    auto dot = k < 2 ? rest.find('.') : std::string_view::npos;
    if (k < 2 && dot == std::string_view::npos) return fail("expected major.minor.patch");
    auto n = number(rest.substr(0, dot), names[k]);
    if (!n) return fail(n.error());
    *parts[k] = *n;
    rest = k < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return v;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // At equal numbers, a version without a pre-release ranks above one with a pre-release: 1.0.0 >
  // 1.0.0-rc.1.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // When every shared identifier is equal, more identifiers ranks higher: 1.0.0-alpha <
  // 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace corvala::update
