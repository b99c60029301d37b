/*
 * Base64-encodes the picture with OpenSSL's EVP_EncodeBlock one chunk at a time, puts the data URL
 * prefix in front and wraps the result in the event's JSON object.
 */
#include "desktop/screenshot/screenshot_payload.hpp"

#include <openssl/evp.h>

namespace corvala::desktop {

std::string base64_encode(std::string_view bytes) {
  // EVP_EncodeBlock takes an int length: encode in whole 3-byte groups.
  constexpr std::size_t kChunk = 3 * (1u << 20);
  std::string out;
  // Four characters for each started 3-byte group: 10 bytes gives (12 / 3) * 4 = 16.
  out.reserve((bytes.size() + 2) / 3 * 4);
  // One chunk encodes to 4 MiB of text plus the NUL that EVP_EncodeBlock writes after it.
  std::string block(kChunk / 3 * 4 + 1, '\0');
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, bytes.size() - at);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(block.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n));
    // The count returned excludes that NUL.
    out.append(block.data(), static_cast<std::size_t>(written));
  }
  return out;
}

std::string png_data_url(std::string_view bytes) { return "data:image/png;base64," + base64_encode(bytes); }

json::Record screenshot_payload(std::string data_url) {
  json::Record payload = json::Record::object();
  payload["data"] = std::move(data_url);
  return payload;
}

}  // namespace corvala::desktop
