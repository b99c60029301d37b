/*
 * Checks compiled-in application settings: the updater's public key file, the content security
 * policy, version and dev-URL parsing, and the context built for the main window and the updater.
 * base64_decode, built on OpenSSL's block decoder, unpacks the key twice so the tests can inspect
 * the bytes: once for the whole file and once for its key line.
 */
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <string>

#include "app/config/app_config.hpp"
#include "app/config/product_hosts.hpp"

namespace corvala::app {
namespace {

std::string base64_decode(std::string_view text) {
  // Every 4 base64 characters give 3 bytes, so this is the most the block decoder can write.
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as decoded bytes, so each trailing '=' takes one off. For
  // example, "QQ==" decodes to 3 bytes and is trimmed to 1.
  while (!text.empty() && text.back() == '=') {
    text.remove_suffix(1);
    --n;
  }
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(ShellConfig, UpdaterKeyIsAMinisignEd25519PublicKeyFile) {
  // 152 characters without padding decode to 114 bytes, which is two lines of 57: a comment line
  // and a key line.
  ASSERT_EQ(kUpdaterPublicKey.size(), 152u);
  EXPECT_EQ(kUpdaterPublicKey.find('='), std::string_view::npos);
  const std::string file = base64_decode(kUpdaterPublicKey);
  ASSERT_EQ(file.size(), 114u);
  const std::string comment = file.substr(0, 57), key_line = file.substr(57);
  EXPECT_TRUE(comment.starts_with("untrusted comment: minisign public key: ")) << comment;
  EXPECT_EQ(comment.back(), '\n');
  ASSERT_EQ(key_line.size(), 57u);
  EXPECT_EQ(key_line.back(), '\n');
  const std::string key = base64_decode(std::string_view(key_line).substr(0, 56));
  ASSERT_EQ(key.size(), 42u);  // "Ed", 8-byte key id, 32-byte Ed25519 key
  EXPECT_EQ(key.substr(0, 2), "Ed");
  // The comment names the key id (little-endian, upper-case hex).
  std::string id_hex;
  // Bytes 2 to 9 of the key are read from last to first, so the hex matches the comment. The
  // comment holds the id at offset 40, just after the 40-character prefix checked above.
  for (int i = 9; i >= 2; --i) id_hex += fmt::format("{:02X}", static_cast<unsigned char>(key[i]));
  EXPECT_EQ(comment.substr(40, 16), id_hex);
}

TEST(ShellConfig, PolicyListsTheAllowedOriginsInOrder) {
  const std::string csp = content_security_policy();
  // The policy must start with default-src and a connect-src that names the local model server,
  // and end with the script and style directives.
  EXPECT_TRUE(csp.starts_with(fmt::format("default-src 'self'; connect-src 'self' {} https://*.", kLocalModelServer)));
  EXPECT_TRUE(csp.ends_with("; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'"));
  EXPECT_NE(csp.find(fmt::format(" https://*.{} https://{} https://{} https://{};", kWebDomain, kBackendHost,
                                 kOpenAiHost, kAnthropicHost)),
            std::string::npos)
      << csp;
}

// Only three dot-separated numbers parse, with no leading zeros, suffixes or spaces. The dev URL
// needs a scheme before it yields a port.
TEST(ShellConfig, VersionsParseOnlyAsThreePlainNumbers) {
  EXPECT_EQ(parse_version("0.1.0"), (SemVer{0, 1, 0}));
  EXPECT_EQ(parse_version("10.20.30"), (SemVer{10, 20, 30}));
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1..3", "1.2.3-beta", " 1.2.3"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
  auto dev = parse_dev_url("http://localhost:1420/");
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->port, 1420);
  EXPECT_FALSE(parse_dev_url("localhost:1420"));
}

TEST(ShellConfig, ContextHoldsTheMainWindowIconAndUpdaterSettings) {
  // Built from an empty input, the context must still hold the values checked below.
  const ApplicationContext ctx = build_app_context({});
  EXPECT_EQ(ctx.main_window.label, "main");
  EXPECT_EQ(ctx.main_window.title, "Corvala");
  EXPECT_EQ(ctx.main_window.page, "index.html");
  EXPECT_EQ(ctx.main_window.width, 1200);
  EXPECT_EQ(ctx.main_window.height, 800);
  EXPECT_EQ(ctx.main_window.min_width, 800);
  EXPECT_EQ(ctx.main_window.min_height, 600);
  EXPECT_TRUE(ctx.main_window.centered && ctx.main_window.visible && ctx.main_window.resizable);
  EXPECT_EQ(ctx.default_window_icon.size(), 4096u);
  EXPECT_EQ(ctx.package_info.version, (SemVer{0, 1, 0}));

  // The updater plugin section holds exactly the release endpoint and the same public key.
  auto updater = ctx.updater_settings();
  ASSERT_TRUE(updater);
  EXPECT_EQ(updater->endpoints, std::vector<std::string>{fmt::format("https://{}/latest.json", kReleaseHost)});
  EXPECT_EQ(updater->public_key, kUpdaterPublicKey);
  EXPECT_EQ(ctx.plugins.size(), 1u);
  EXPECT_EQ(ctx.plugins["updater"].size(), 2u);  // endpoints and pubkey, nothing else
}

}  // namespace
}  // namespace corvala::app
