#pragma once
// JSON strings written straight into a buffer, for text written many times
// over (a stream's events), without a value and a serializer each time.
#include <string>
#include <string_view>

namespace corvala::json {

// Appends `text` as a JSON string, byte for byte as a value's dump() writes
// it: '"', '\' and the control characters escaped (\b \f \n \r \t, the rest as
// \u00xx), everything else as it is. `text` must be valid UTF-8; dump() would
// replace what is not.
void append_quoted(std::string& out, std::string_view text);

}  // namespace corvala::json
