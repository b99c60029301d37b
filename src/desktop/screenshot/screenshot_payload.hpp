#pragma once
// The picture as the page receives it with "screenshot:captured".
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace corvala::desktop {

// Standard Base64 with padding and no line breaks.
std::string base64_encode(std::string_view bytes);

// "data:image/png;base64,{}": the bytes are sent as they are, whatever their format.
std::string png_data_url(std::string_view bytes);

// {"data": data_url}
json::Record screenshot_payload(std::string data_url);

}  // namespace corvala::desktop
