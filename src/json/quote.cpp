/*
 * Writes a JSON string literal by appending the plain stretches between special bytes in one piece
 * each and escaping only the bytes that special_at<false> stops on; bytes of 0x80 and above pass
 * through unchanged.
 */
#include "json/quote.hpp"

namespace corvala::json {

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  // run is where the unescaped stretch before the next special byte begins.
  for (std::size_t i = special_at<false>(text, 0); i < text.size(); i = special_at<false>(text, i + 1)) {
    const auto c = static_cast<unsigned char>(text[i]);
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(run));
  out += '"';
}

}  // namespace corvala::json
