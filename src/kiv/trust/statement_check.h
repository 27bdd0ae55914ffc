// What a checker asks of a verified statement beyond its signature: that it speaks of the
// manifest in hand (role, partner, package, version, the SHA-256 of its bytes), that it is not
// expired, and that it holds one chunk digest for every chunk the manifest lists.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kiv/trust/signed_statement.h"

namespace kiv::trust {

struct StatementExpectation {
  static constexpr int64_t kAllowedClockSkew = 300;  // seconds

  StatementRole role = StatementRole::NodeList;
  std::string partnerId;
  std::string packageId;  // package roles
  std::string versionId;  // package roles: the version the manifest holds
  Sha256Digest manifestSha256{};
  bool checkExpiry = true;
  int64_t now = 0;  // seconds since the epoch, UTC
};

// Empty when the statement binds the expected manifest, otherwise the reason it does not.
std::string StatementProblem(const Statement& statement, const StatementExpectation& expected);

// Empty when the statement lists exactly the given files (path, chunk count), otherwise the
// reason. A file or chunk the statement does not cover is a problem, never "unchecked".
std::string ChunkDigestsProblem(const Statement& statement,
                                const std::vector<std::pair<std::string, uint64_t>>& files);

}  // namespace kiv::trust
