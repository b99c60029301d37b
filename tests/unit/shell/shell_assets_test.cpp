/*
 * Checks the embedded asset set: lookup of a request path, Brotli decompression of the stored
 * bytes, and the content security policy for each page. Test pages are built by compressing plain
 * text with the Brotli encoder and registering each stream under its path. find_asset resolves
 * requests against those paths, and page_policy extends a policy string with the set's script
 * hashes.
 */
#include <brotli/encode.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace corvala::shell {
namespace {

std::vector<std::uint8_t> compress(const std::string& text) {
  // The buffer starts at the encoder's worst-case size plus slack. BrotliEncoderCompress reads
  // that capacity through size and writes back the number of bytes used, and resize then keeps
  // only those.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// A small page; the compressed streams live as long as the set.
struct Page {
  // A deque keeps earlier elements in place on push_back, so what files holds for each earlier
  // stream stays valid as more files are added.
  std::deque<std::vector<std::uint8_t>> storage;
  EmbeddedAssets assets;

  void add(const std::string& path, const std::string& text) {
    storage.push_back(compress(text));
    assets.files.emplace(path, storage.back());
  }
};

Page sample_page() {
  Page page;
  page.add("/index.html", "<div id=\"root\"></div>");
  page.add("/assets/index-1.js", std::string(100000, 'x'));  // bigger than one decoder chunk
  page.add("/docs.html", "docs");
  page.add("/guide/index.html", "guide");
  return page;
}

// Resolution order, as the cases show: the query and fragment are dropped and a missing leading
// slash is tolerated. Then come the exact path, the path plus .html, the path plus /index.html,
// and finally /index.html for anything unmatched.
TEST(ShellAssets, LookupTriesExactThenHtmlThenIndexThenThePage) {
  Page page = sample_page();
  struct Case {
    const char* request;
    const char* found;
  } cases[] = {
      {"/assets/index-1.js", "/assets/index-1.js"},
      {"index.html?mini=1", "/index.html"},
      {"/index.html#top", "/index.html"},
      {"/docs", "/docs.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/", "/index.html"},
      {"/no/such/file.js", "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto asset = find_asset(page.assets, c.request);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->path, c.found);
  }
  auto script = find_asset(page.assets, "/assets/index-1.js");
  EXPECT_EQ(std::string(script->bytes.begin(), script->bytes.end()), std::string(100000, 'x'));
  EXPECT_EQ(script->mime_type, "text/javascript");
  EXPECT_EQ(find_asset(page.assets, "/")->mime_type, "text/html");
}

TEST(ShellAssets, BrokenStreamsAndMissingPagesFindNothing) {
  const std::vector<std::uint8_t> garbage{1, 2, 3, 4, 5};
  EXPECT_FALSE(brotli_decompress(garbage));
  auto whole = compress("hello");
  // Dropping the final byte leaves an incomplete stream, which must fail rather than return
  // partial text.
  EXPECT_FALSE(brotli_decompress(std::span(whole).first(whole.size() - 1)));  // truncated

  EmbeddedAssets empty;
  // With no /index.html in the set there is no fallback page, so lookup fails.
  EXPECT_FALSE(find_asset(empty, "/index.html"));
}

// Global hashes come before page hashes, at the end of script-src. A policy without script-src
// gains one that holds only the hashes, and a set with no hashes leaves the policy unchanged.
TEST(ShellAssets, PagePolicyAddsGlobalThenPageHashesToScriptSrc) {
  EmbeddedAssets assets;
  assets.script_hashes = {"'sha256-A'", "'sha256-B'"};
  assets.page_hashes["/index.html"] = {"'sha256-P'"};
  const std::string policy = "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self'";
  EXPECT_EQ(page_policy(policy, assets, "/index.html"),
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-A' 'sha256-B' 'sha256-P'; style-src 'self'");
  EXPECT_EQ(page_policy(policy, assets, "/other.html"),
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-A' 'sha256-B'; style-src 'self'");
  EXPECT_EQ(page_policy("default-src 'self'", assets, "/x.html"), "default-src 'self'; script-src 'sha256-A' 'sha256-B'");
  EXPECT_EQ(page_policy(policy, EmbeddedAssets{}, "/index.html"), policy);
}

}  // namespace
}  // namespace corvala::shell
