#include "shell/page_origin.hpp"

#include <fmt/format.h>

namespace corvala::shell {

bool is_page_url(std::string_view url) {
  if (!url.starts_with(kPageScheme)) return false;
  url.remove_prefix(kPageScheme.size());
  if (!url.starts_with("://")) return false;
  url.remove_prefix(3);
  if (!url.starts_with(kPageHost)) return false;
  url.remove_prefix(kPageHost.size());
  // The host ends here: not "localhost.example", "localhost:8080" or "localhost@example".
  return url.empty() || url.front() == '/' || url.front() == '?' || url.front() == '#';
}

std::string page_url_pattern() { return fmt::format("{}://{}/*", kPageScheme, kPageHost); }

std::string_view url_origin(std::string_view url) {
  const auto authority = url.find("://");
  // Without "://", the origin is the scheme and its colon ("mailto:x" gives "mailto:"), or empty
  // when the URL has no colon at all.
  if (authority == std::string_view::npos) {
    const auto colon = url.find(':');
    return colon == std::string_view::npos ? std::string_view() : url.substr(0, colon + 1);
  }
  const auto end = url.find_first_of("/?#", authority + 3);
  return end == std::string_view::npos ? url : url.substr(0, end);
}

}  // namespace corvala::shell
