/*
 * Checks the screenshot payload. base64_encode must match the standard padded vectors, stay on one
 * line for inputs of several mebibytes, and decode back through OpenSSL. screenshot_payload wraps
 * png_data_url's text as the single member data of a JSON object.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "desktop/screenshot/screenshot_payload.hpp"

namespace corvala::desktop {
namespace {

TEST(Base64, EncodesTheStandardVectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& [in, out] : vectors) EXPECT_EQ(base64_encode(in), out) << in;
}

// Pictures larger than one encoding block come out as one unbroken text.
TEST(Base64, LargeInputsDecodeBackWithoutBreaks) {
  // Two blocks of 3 MiB plus 2 bytes, 6291458 in all: the size is not a multiple of three, so the
  // text must end in one padding character.
  std::string bytes(3 * (1u << 20) * 2 + 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
  const std::string text = base64_encode(bytes);
  // Four characters per started group of three bytes: (6291458 + 2) / 3 * 4 = 8388612.
  ASSERT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 1), "=");
  // EVP_DecodeBlock writes three bytes for every four characters, padding included: 8388612 / 4 *
  // 3 = 6291459, one byte more than the input.
  std::string decoded(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  ASSERT_EQ(static_cast<std::size_t>(n), decoded.size());
  decoded.resize(bytes.size());  // EVP_DecodeBlock keeps the padding's zero bytes
  EXPECT_EQ(decoded, bytes);
}

TEST(ScreenshotPayload, IsAPngDataUrlUnderData) {
  // Six input bytes encode to eight characters with no padding, after the fixed image/png prefix.
  EXPECT_EQ(screenshot_payload(png_data_url("GIF89a")).dump(), R"({"data":"data:image/png;base64,R0lGODlh"})");
  // Empty input still gives the prefix, with nothing after the comma.
  EXPECT_EQ(screenshot_payload(png_data_url("")).dump(), R"({"data":"data:image/png;base64,"})");
}

}  // namespace
}  // namespace corvala::desktop
