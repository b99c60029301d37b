/*
 * Builds the result for a refused key and writes any ValidationResult as the JSON record the key
 * dialog reads, naming the provider through format_provider.
 */
#include "llm/validation_result.hpp"

namespace corvala::llm {

ValidationResult invalid_key_result(Provider provider, std::string message) {
  return ValidationResult{false, provider, std::move(message)};
}

json::Record write_validation_result(const ValidationResult& result) {
  json::Record record = json::Record::object();
  record["valid"] = result.valid;
  record["provider"] = std::string(credentials::format_provider(result.provider));
  // An empty optional becomes JSON null, not an empty string.
  record["message"] = result.message ? json::Record(*result.message) : json::Record(nullptr);
  return record;
}

}  // namespace corvala::llm
