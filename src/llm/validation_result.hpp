#pragma once
// The judgement of a provider key, as the page's key dialog reads it.
#include <optional>
#include <string>

#include "credentials/provider.hpp"
#include "json/json.hpp"

namespace corvala::llm {

using credentials::Provider;

struct ValidationResult {
  bool valid = false;
  Provider provider = Provider::OpenAi;
  std::optional<std::string> message;  // why the key was refused; none when valid
};

// A refused key: `valid` false with the reason.
ValidationResult invalid_key_result(Provider provider, std::string message);

// {"valid":..,"provider":..,"message":..}, the message null when there is none.
json::Record write_validation_result(const ValidationResult& result);

}  // namespace corvala::llm
