#pragma once
// Scripts that use the page as a person does, for the end-to-end tests and the
// benchmarks that drive the real window.
#include <string>

#include "json/json.hpp"

namespace corvala::testing {

// Types into the window's first textarea the way a user does, so React sees it.
inline std::string type_prompt(const std::string& text) {
  return "const box = document.querySelector('textarea');"
         "Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, " +
         json::Value(text).dump() +
         ");"
         "box.dispatchEvent(new Event('input', {bubbles: true})); return null;";
}

// Clicks the composer's Send once it is enabled; null until then.
inline const std::string kClickSend =
    "const send = document.querySelector('form.composer button[type=submit]');"
    "if (!send || send.disabled) return null; send.click(); return true;";

}  // namespace corvala::testing
