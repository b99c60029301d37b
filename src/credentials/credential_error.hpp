#pragma once
// The error of every keyring operation, shown through a fixed template per kind.
#include <string>

namespace corvala::credentials {

struct CredentialError {
  enum class Kind { StoreFailed, RetrieveFailed, DeleteFailed };

  Kind kind;
  std::string detail;

  // The shown text, e.g. "Failed to store credential: {detail}".
  std::string display() const;
};

}  // namespace corvala::credentials
