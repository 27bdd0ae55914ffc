// Failures of publishing a package or a node list. The message names what failed and why, in
// one sentence a user can act on.
#pragma once

#include <stdexcept>

namespace kiv::publish {

class PublishException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kiv::publish
