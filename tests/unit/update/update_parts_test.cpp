/*
 * Tests the update pieces: parsing and ranking semantic versions, reading and showing release
 * dates, reading the JSON release manifest strictly with positioned errors, and choosing a newer
 * release for the running platform. The helpers v and manifest build inputs directly, so the
 * release tests do not depend on manifest reading. v accepts a leading v, reports a parse failure
 * through EXPECT_TRUE and returns a default version so the test can go on.
 */
#include <gtest/gtest.h>

#include "app/config/app_config.hpp"
#include "update/release_date.hpp"
#include "update/semver.hpp"
#include "update/update_manifest.hpp"
#include "update/updater.hpp"

namespace corvala::update {
namespace {

SemanticVersion v(std::string_view text) {
  auto parsed = parse_semver(text, true);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error();
  return parsed.value_or(SemanticVersion{});
}

TEST(SemanticVersion, OrdersByPrecedence) {
  // Each is lower than the next (the example chain of the versioning rules, and more).
  const char* ascending[] = {"0.0.9",       "0.1.0-alpha",      "0.1.0-alpha.1", "0.1.0-alpha.beta",
                             "0.1.0-beta",  "0.1.0-beta.2",     "0.1.0-beta.11", "0.1.0-rc.1",
                             "0.1.0",       "0.1.1",            "0.2.0",         "0.10.0",
                             "1.0.0",       "1.0.10",           "10.0.0"};
  // Only neighbours are compared, both ways round; the chain covers numbers compared as numbers
  // (0.10.0 above 0.2.0, beta.11 above beta.2), a numeric identifier below a word, and a
  // pre-release below its release.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_TRUE(compare_precedence(v(ascending[i]), v(ascending[i + 1])) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_precedence(v(ascending[i + 1]), v(ascending[i])) > 0) << ascending[i + 1];
  }
  // Build metadata and the v prefix do not affect precedence.
  EXPECT_TRUE(compare_precedence(v("1.2.3+build.7"), v("1.2.3")) == 0);
  EXPECT_TRUE(compare_precedence(v("v1.2.3"), v("1.2.3")) == 0);
}

TEST(SemanticVersion, RefusesWhatIsNotAVersion) {
  // Each entry breaks one rule: missing or extra parts, a leading zero, an empty or zero-led
  // pre-release identifier, empty build text, a stray character or space, an upper-case or doubled
  // v, or a number too large to hold.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                          "1.2.3+", "1.2.3-a_b", " 1.2.3", "1.2.3 ", "V1.2.3", "vv1.2.3", "1.2.x",
                          "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad, true)) << bad;
  }
  EXPECT_FALSE(parse_semver("v1.2.3", false));
  // text() drops the v prefix but keeps the pre-release and build parts.
  EXPECT_EQ(v("v1.2.3-rc.1+b5").text(), "1.2.3-rc.1+b5");
  EXPECT_EQ(parse_semver("1.x.3").error(), "invalid semantic version `1.x.3`: minor number `x` is not a number");
}

struct DateCase {
  const char* rfc3339;
  const char* shown;  // nullptr: refused
};

// gtest calls this to print a parameter, so failures show the date text rather than raw bytes.
void PrintTo(const DateCase& c, std::ostream* out) { *out << c.rfc3339; }

class ReleaseDates : public ::testing::TestWithParam<DateCase> {};

TEST_P(ReleaseDates, AreShownWithTheirOwnOffset) {
  auto parsed = parse_rfc3339(GetParam().rfc3339);
  if (!GetParam().shown) {
    EXPECT_FALSE(parsed);
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(format_release_date(*parsed), GetParam().shown);
}

// Shown dates have an unpadded hour, at least one fraction digit with trailing zeros dropped
// (.250000 shows as .25), at most nine digits, seconds in the offset, and a four-digit year.
// Lower-case t and z are accepted. Refused: impossible dates, hour 24, second 60, a space
// separator, no offset, an empty fraction, an offset without a colon, a bare date and trailing
// text.
INSTANTIATE_TEST_SUITE_P(
    Update, ReleaseDates,
    ::testing::Values(DateCase{"2025-03-01T09:05:00Z", "2025-03-01 9:05:00.0 +00:00:00"},
                      DateCase{"2025-03-01t21:05:07z", "2025-03-01 21:05:07.0 +00:00:00"},
                      DateCase{"2025-03-01T00:00:00.5+05:30", "2025-03-01 0:00:00.5 +05:30:00"},
                      DateCase{"2025-12-31T23:59:59.123456789-08:00", "2025-12-31 23:59:59.123456789 -08:00:00"},
                      DateCase{"2025-12-31T23:59:59.1234567891Z", "2025-12-31 23:59:59.123456789 +00:00:00"},
                      DateCase{"2025-06-01T12:00:00.250000Z", "2025-06-01 12:00:00.25 +00:00:00"},
                      DateCase{"0099-01-01T00:00:00Z", "0099-01-01 0:00:00.0 +00:00:00"},
                      DateCase{"2024-02-29T10:00:00Z", "2024-02-29 10:00:00.0 +00:00:00"},
                      DateCase{"2025-02-29T10:00:00Z", nullptr}, DateCase{"2025-13-01T10:00:00Z", nullptr},
                      DateCase{"2025-03-01T24:00:00Z", nullptr}, DateCase{"2025-03-01T09:05:60Z", nullptr},
                      DateCase{"2025-03-01 09:05:00Z", nullptr}, DateCase{"2025-03-01T09:05:00", nullptr},
                      DateCase{"2025-03-01T09:05:00.Z", nullptr}, DateCase{"2025-03-01T09:05:00+0530", nullptr},
                      DateCase{"2025-03-01", nullptr}, DateCase{"2025-03-01T09:05:00Zx", nullptr}));

TEST(ReleaseDates, WideYearsCarryASign) {
  // A year wider than four digits gets a plus sign; the omitted fields show as zero seconds, a .0
  // fraction and a zero offset.
  ReleaseDate d{.year = 12025, .month = 3, .day = 1, .hour = 9, .minute = 5};
  EXPECT_EQ(format_release_date(d), "+12025-03-01 9:05:00.0 +00:00:00");
}

struct ManifestCase {
  const char* name;
  const char* text;
  const char* error;  // nullptr: reads
};

void PrintTo(const ManifestCase& c, std::ostream* out) { *out << c.name; }

class Manifests : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(Manifests, AreReadStrictly) {
  auto m = read_update_manifest(GetParam().text);
  if (GetParam().error) {
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), GetParam().error);
  } else {
    EXPECT_TRUE(m) << m.error();
  }
}

// Unknown fields are ignored and null optionals are accepted. For a missing field, the error
// column is the closing brace of the object that lacks it: column 19 in NoPlatforms, column 68 for
// the inner object in DownloadWithoutSignature. For a bad value, the column is the value's last
// character, such as 16 for the closing quote of "1.2".
INSTANTIATE_TEST_SUITE_P(
    Update, Manifests,
    ::testing::Values(
        ManifestCase{"Full",
                     R"({"version":"v1.2.0","notes":"n","pub_date":"2025-03-01T09:05:00Z",
                         "platforms":{"linux-x86_64":{"url":"https://x/a","signature":"c2ln"}},"extra":1})",
                     nullptr},
        ManifestCase{"NullOptionals", R"({"version":"1.2.0","notes":null,"pub_date":null,"platforms":{}})", nullptr},
        ManifestCase{"NoVersion", R"({"platforms":{}})", "missing field `version` at line 1 column 16"},
        ManifestCase{"NoPlatforms", R"({"version":"1.2.0"})", "missing field `platforms` at line 1 column 19"},
        ManifestCase{"BadVersion", R"({"version":"1.2","platforms":{}})",
                     "invalid semantic version `1.2`: expected major.minor.patch at line 1 column 16"},
        ManifestCase{"BadDate", R"({"version":"1.2.0","pub_date":"yesterday","platforms":{}})",
                     "invalid RFC 3339 date `yesterday`: expected the date as YYYY-MM-DD at line 1 column 41"},
        ManifestCase{"NotesNotText", R"({"version":"1.2.0","notes":5,"platforms":{}})",
                     "invalid type: integer, expected a string for field `notes` at line 1 column 28"},
        ManifestCase{"PlatformsNotAMap", R"({"version":"1.2.0","platforms":[]})",
                     "invalid type: sequence, expected a map for field `platforms` at line 1 column 33"},
        ManifestCase{"DownloadWithoutSignature",
                     R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://x/a"}}})",
                     "missing field `signature` at line 1 column 68"},
        ManifestCase{"NotJson", "<html>", "expected value at line 1 column 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// version_text keeps the text as given, with any v prefix, and the download is filed under
// current_platform() unless with_download is false.
UpdateManifest manifest(const char* version, bool with_download = true) {
  UpdateManifest m;
  m.version = v(version);
  m.version_text = version;
  if (with_download) m.platforms.emplace(std::string(current_platform()), PlatformDownload{"https://x/a", "c2ln"});
  return m;
}

TEST(NewerRelease, OnlyANewerVersionIsOffered) {
  auto current = v(app::kVersion);
  for (const char* same_or_older : {"0.1.0", "0.0.9", "0.1.0-rc.1", "0.1.0+build.2"}) {
    // newer_release returns an error or an optional release; these cases pass only while
    // app::kVersion ranks at least 0.1.0 and below 0.1.1, and a version of equal precedence is not
    // offered.
    auto r = newer_release(manifest(same_or_older), current, current_platform());
    ASSERT_TRUE(r) << same_or_older;
    EXPECT_FALSE(*r) << same_or_older;
  }
  auto newer = newer_release(manifest("v0.1.1"), current, current_platform());
  ASSERT_TRUE(newer && *newer);
  // The offered version lacks the leading v that the manifest's version_text kept.
  EXPECT_EQ((*newer)->version, "0.1.1");
  // This pins the platform key, so these tests pass only on a build whose current platform is
  // linux-x86_64.
  EXPECT_EQ(current_platform(), "linux-x86_64");
}

TEST(NewerRelease, ANewerVersionWithoutADownloadHereIsAnError) {
  // A missing download is an error only when the release is newer; the older release below gives
  // an empty result instead.
  auto r = newer_release(manifest("0.2.0", false), v(app::kVersion), current_platform());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "the release manifest has no download for `linux-x86_64`");
  // Not newer: nothing to install, nothing missing.
  auto old = newer_release(manifest("0.1.0", false), v(app::kVersion), current_platform());
  ASSERT_TRUE(old);
  EXPECT_FALSE(*old);
}

}  // namespace
}  // namespace corvala::update
