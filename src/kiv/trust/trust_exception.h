// Failures of trust material: a key file that cannot be read, written or used, a statement that
// does not parse or does not verify. The message says which file or field and why.
#pragma once

#include <stdexcept>

namespace kiv::trust {

class TrustException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kiv::trust
