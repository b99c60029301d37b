/*
 * Reads the release manifest's JSON into an UpdateManifest. read_update_manifest passes the text
 * to json::read_text together with read_manifest. read_manifest opens the record against
 * kManifest, reads each field by its ManifestField index, and checks version and pub_date with the
 * semver and RFC 3339 parsers. Each platform entry goes through read_download, and the first error
 * fails the whole manifest.
 */
#include "update/update_manifest.hpp"

#include "json/record_reader.hpp"
#include "runtime/try.hpp"

namespace corvala::update {
namespace {

using json::FieldSpec;
using json::Presence;
using json::ReadContext;
using json::ReadError;
using json::RecordReader;
using json::RecordShape;
using json::Value;

// These enumerators index kManifestFields, so their order must match the array's order.
enum ManifestField : std::size_t { kVersion, kNotes, kPubDate, kPlatforms };
constexpr FieldSpec kManifestFields[] = {
    {"version"},
    {"notes", Presence::Optional},
    {"pub_date", Presence::Optional},
    {"platforms"},
};
constexpr RecordShape kManifest{"UpdateManifest", kManifestFields};

// The same index rule applies here: kUrl and kSignature follow the order of kDownloadFields.
enum DownloadField : std::size_t { kUrl, kSignature };
constexpr FieldSpec kDownloadFields[] = {{"url"}, {"signature"}};
constexpr RecordShape kDownload{"PlatformDownload", kDownloadFields};

std::expected<PlatformDownload, ReadError> read_download(const Value& value, const ReadContext& context) {
  CORVALA_TRY(record, RecordReader::open(value, kDownload, context));
  CORVALA_TRY(url, record.text(kUrl));
  CORVALA_TRY(signature, record.text(kSignature));
  return PlatformDownload{std::move(url), std::move(signature)};
}

std::expected<UpdateManifest, ReadError> read_manifest(const Value& value, const ReadContext& context) {
  CORVALA_TRY(record, RecordReader::open(value, kManifest, context));
  UpdateManifest m;

  CORVALA_TRY(version, record.text(kVersion));
  // A leading 'v' is accepted here. version_text keeps the text as given, while version holds the
  // parsed value.
  auto parsed = parse_semver(version, /*allow_v=*/true);
  if (!parsed) return std::unexpected(ReadError{parsed.error(), record.get(kVersion), {}});
  m.version_text = std::move(version);
  m.version = std::move(*parsed);

  CORVALA_TRY(notes, record.optional_text(kNotes));
  m.notes = std::move(notes);

  // pub_date may be absent, but if it is present it must parse as RFC 3339 or the manifest is
  // refused.
  CORVALA_TRY(date, record.optional_text(kPubDate));
  if (date) {
    auto when = parse_rfc3339(*date);
    if (!when) return std::unexpected(ReadError{when.error(), record.get(kPubDate), {}});
    m.pub_date = *when;
  }

  CORVALA_TRY(platforms, record.any(kPlatforms));
  const Value& map = *platforms;
  // platforms must be a JSON object; each key becomes a platform name such as "linux-x86_64".
  if (!map.is_object()) return std::unexpected(json::invalid_type(map, json::kExpectMap));
  for (const auto& [name, entry] : map.items()) {
    // A malformed entry for any platform fails the whole manifest, not just that platform.
    CORVALA_TRY(download, read_download(entry, context));
    m.platforms.emplace(name, std::move(download));
  }
  return m;
}

}  // namespace

std::expected<UpdateManifest, std::string> read_update_manifest(std::string_view text) {
  return json::read_text(text, read_manifest);
}

}  // namespace corvala::update
