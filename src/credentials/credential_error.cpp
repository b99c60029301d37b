/*
 * Formats a credential error for display as a fixed sentence per kind followed by the detail, e.g.
 * DeleteFailed with "x" gives "Failed to delete credential: x".
 */
#include "credentials/credential_error.hpp"

#include <fmt/format.h>

namespace corvala::credentials {

std::string CredentialError::display() const {
  switch (kind) {
    case Kind::StoreFailed:
      return fmt::format("Failed to store credential: {}", detail);
    case Kind::RetrieveFailed:
      return fmt::format("Failed to retrieve credential: {}", detail);
    case Kind::DeleteFailed:
      return fmt::format("Failed to delete credential: {}", detail);
  }
  return detail;  // not reached: the switch covers every kind
}

}  // namespace corvala::credentials
