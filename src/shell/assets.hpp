#pragma once
// The page, embedded: every file brotli-compressed, looked up by exact path,
// with the script hashes that join the content security policy.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvala::shell {

struct EmbeddedAssets {
  // "/index.html" -> brotli stream of the file (static storage: the bytes are compiled in)
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> files;
  // "'sha256-...'" of every script file, in path order
  std::vector<std::string> script_hashes;
  // HTML page path -> "'sha256-...'" of its inline scripts
  std::map<std::string, std::vector<std::string>, std::less<>> page_hashes;
};

struct Asset {
  std::string path;  // the path that was found, after the fallbacks
  std::string mime_type;
  std::vector<std::uint8_t> bytes;  // decompressed
};

// Strips the query and fragment of a request path and makes it absolute:
// "index.html?mini=1" -> "/index.html".
std::string request_path(std::string_view path);

// Looks the path up, then path + ".html", then path + "/index.html", then
// "/index.html"; decompresses what it found. Nothing when none of them is in
// the set or the stored stream does not decompress.
std::optional<Asset> find_asset(const EmbeddedAssets& assets, std::string_view path);

// The policy sent with an HTML page: `policy` with the global script hashes
// and the page's own hashes appended to its "script-src" directive (which is
// added when the policy has none).
std::string page_policy(std::string_view policy, const EmbeddedAssets& assets, std::string_view page_path);

std::string mime_type_of(std::string_view path);

// RFC 7932 stream -> bytes; nothing when the stream is broken.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace corvala::shell
