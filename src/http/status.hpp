#pragma once
#include <string>
#include <string_view>

namespace corvala::http {

// The standard reason phrase of a status code, or empty when it has none.
std::string_view reason_phrase(unsigned status);

// "404 Not Found"; a code without a standard phrase gives "599 <unknown status code>".
std::string status_text(unsigned status);

}  // namespace corvala::http
