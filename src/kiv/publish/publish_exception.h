// Failures of publishing a package or a node list. The message names what failed and why, in
// one sentence a user can act on.
#pragma once

#include <stdexcept>

namespace kiv::publish {

class PublishException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What was asked cannot be published as given (a sequence number that is not above the
// highest one used, a secret key inside the publishing root, an expiry in the past); it is
// refused before anything is written.
class PublishRefusedException : public PublishException {
 public:
  using PublishException::PublishException;
};

}  // namespace kiv::publish
