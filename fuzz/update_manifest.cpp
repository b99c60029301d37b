// The release manifest the update endpoint serves, with the version and date
// readers inside it.
#include <cstddef>
#include <cstdint>

#include "check.hpp"
#include "update/release_date.hpp"
#include "update/semver.hpp"
#include "update/update_manifest.hpp"

using namespace corvala;
using fuzz::check;

namespace {

void version_reads_back(const update::SemanticVersion& version) {
  auto again = update::parse_semver(version.text());
  check(again.has_value(), "a version's own text does not read");
  check(update::compare_precedence(*again, version) == std::strong_ordering::equal, "a version's text changes it");
  check(again->build == version.build, "a version's text loses its build metadata");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  if (auto manifest = update::read_update_manifest(text)) {
    version_reads_back(manifest->version);
    if (manifest->pub_date) (void)update::format_release_date(*manifest->pub_date);
  }
  // The parts also read on their own, as the current version and dates do.
  if (auto version = update::parse_semver(text, true)) version_reads_back(*version);
  if (auto date = update::parse_rfc3339(text)) {
    check(date->month >= 1 && date->month <= 12 && date->day >= 1 && date->day <= 31, "a date out of the calendar");
    check(date->hour < 24 && date->minute < 60 && date->second < 60 && date->nanosecond < 1000000000,
          "a time of day out of range");
    (void)update::format_release_date(*date);
  }
  return 0;
}
