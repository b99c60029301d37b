#pragma once
// The application's pages come from its own scheme on one host; any other URL
// is another origin, whose documents get neither the bridge nor a window.
#include <string>
#include <string_view>

namespace corvala::shell {

inline constexpr std::string_view kPageScheme = "corvala";
inline constexpr std::string_view kPageHost = "localhost";

// Whether `url` (as the engine writes it: scheme and host in lower case) is one
// of the application's pages.
bool is_page_url(std::string_view url);

// The pattern of the engine's user-content allow-lists for those pages.
std::string page_url_pattern();

// "scheme://host[:port]" of `url` ("scheme:" when it has no host): what a
// message names instead of the whole address, which may carry secrets.
std::string_view url_origin(std::string_view url);

}  // namespace corvala::shell
