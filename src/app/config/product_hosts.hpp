#pragma once
// Where the product lives on the network: the one place that names its hosts.
// The page's own origin (its scheme and host) is the shell's, the lowest layer
// that needs it: shell/page_origin.hpp.
#include <string_view>

namespace corvala::app {

// Every HTTPS host below it may be reached from the page (not the domain itself).
inline constexpr std::string_view kWebDomain = "corvala.ai";
// The Corvala backend service (sign-in, catalog, proxy).
inline constexpr std::string_view kBackendHost = "api.corvala.dev";
// Where releases and their manifest are published.
inline constexpr std::string_view kReleaseHost = "releases.corvala.ai";

inline constexpr std::string_view kOpenAiHost = "api.openai.com";
inline constexpr std::string_view kAnthropicHost = "api.anthropic.com";
inline constexpr std::string_view kLocalModelServer = "http://localhost:11434";

}  // namespace corvala::app
