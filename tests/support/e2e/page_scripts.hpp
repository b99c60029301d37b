#pragma once
// Scripts that use the page as a person does, for the end-to-end tests and the
// benchmarks that drive the real window.
#include <string>

#include "json/json.hpp"

namespace corvala::testing {

// Types into the composer's prompt box (else the window's first textarea: the
// mini window's) the way a user does, so React sees it. The settings, once
// opened, stay in the page with boxes of their own ahead of the composer's.
inline std::string type_prompt(const std::string& text) {
  return "const box = document.querySelector('form.composer textarea') ?? document.querySelector('textarea');"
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
