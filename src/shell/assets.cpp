/*
 * Serves the embedded page. A request path is trimmed, made absolute and matched against the
 * compiled-in files with fallbacks, and the stored brotli stream is decompressed. HTML pages also
 * get a content security policy with the script hashes spliced in, and each file gets a MIME type
 * from its extension.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <cctype>

namespace corvala::shell {

std::string request_path(std::string_view path) {
  // Only the part before the first '?' or '#' is the path: "a.html#x?y" becomes "a.html", then
  // "/a.html".
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  std::string out;
  if (!path.starts_with('/')) out.push_back('/');
  out.append(path);
  return out;
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  // Output comes in 64 KiB steps: the decoder keeps its place in `state` between calls, and each
  // step's bytes up to next_out are appended before the next call.
  std::array<std::uint8_t, 64 * 1024> chunk{};
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk.data(), next_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Success with input left over means trailing bytes after the stream, and that counts as broken
  // too; any other result left by the loop (such as a stream cut short) also fails.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::optional<Asset> find_asset(const EmbeddedAssets& assets, std::string_view path) {
  const std::string base = request_path(path);
  // For "/docs" the order is "/docs", "/docs.html", "/docs/index.html", then "/index.html", so an
  // unknown path falls back to the main page; for "/docs/" the third candidate is
  // "/docs/index.html", without a doubled slash.
  const std::string candidates[] = {base, base + ".html", base + (base.ends_with('/') ? "" : "/") + "index.html",
                                    "/index.html"};
  for (const auto& candidate : candidates) {
    auto it = assets.files.find(candidate);
    if (it == assets.files.end()) continue;
    auto bytes = brotli_decompress(it->second);
    // A stored file that fails to decompress ends the search instead of moving on to the next
    // candidate.
    if (!bytes) return std::nullopt;
    return Asset{candidate, mime_type_of(candidate), std::move(*bytes)};
  }
  return std::nullopt;
}

std::string page_policy(std::string_view policy, const EmbeddedAssets& assets, std::string_view page_path) {
  std::string hashes;
  for (const auto& hash : assets.script_hashes) hashes += " " + hash;
  if (auto it = assets.page_hashes.find(page_path); it != assets.page_hashes.end()) {
    for (const auto& hash : it->second) hashes += " " + hash;
  }
  // With no hashes at all, the policy goes out unchanged and no script-src is added.
  if (hashes.empty()) return std::string(policy);

  std::string out;
  bool placed = false;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find("; ", start);
    std::string_view directive = policy.substr(start, end == std::string_view::npos ? end : end - start);
    if (!out.empty()) out += "; ";
    out += directive;
    // Hashes go onto every script-src directive; "script-src-elem" does not match, because the
    // name must end or be followed by a space. For example, "default-src 'self'; script-src
    // 'self'" with hash 'sha256-A' becomes "default-src 'self'; script-src 'self' 'sha256-A'".
    if (directive == "script-src" || directive.starts_with("script-src ")) {
      out += hashes;
      placed = true;
    }
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  // When no script-src is present, one holding only the hashes is appended at the end.
  if (!placed) out += (out.empty() ? "script-src" : "; script-src") + hashes;
  return out;
}

std::string mime_type_of(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},       {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},         {".svg", "image/svg+xml"},    {".png", "image/png"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
      {".webp", "image/webp"},      {".ico", "image/x-icon"},     {".json", "application/json"},
      {".woff", "font/woff"},       {".woff2", "font/woff2"},     {".ttf", "font/ttf"},
      {".txt", "text/plain"},       {".wasm", "application/wasm"}, {".map", "application/json"},
      {".webmanifest", "application/manifest+json"}};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory name, so "/v1.2/file" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [suffix, type] : types) {
    if (ext == suffix) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace corvala::shell
