#pragma once
#include <string>
#include <string_view>

namespace corvala::shell {

// An event name holds only letters and digits (of any script), '-', '/', ':'
// and '_', and at least one character.
bool is_valid_event_name(std::string_view name);
// What a call with a name that is not one answers.
std::string invalid_event_name(std::string_view event);

}  // namespace corvala::shell
