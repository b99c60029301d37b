#pragma once
// What a fuzz target asserts: a broken property is reported and aborts, which
// both libFuzzer and the replay driver count as a failure.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace corvala::fuzz {

inline void check(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline std::string_view text_of(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace corvala::fuzz
