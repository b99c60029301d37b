#pragma once
// Readable, stable names for table cases in test listings (no addresses).
#include <cctype>
#include <ostream>
#include <string>
#include <string_view>

namespace corvala::testing {

inline void print_case_name(std::string_view text, std::ostream* os) {
  std::string name;
  for (char c : text.substr(0, 40)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  *os << name;
}

}  // namespace corvala::testing
