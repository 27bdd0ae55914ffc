// Binding checks of a verified statement.
#include "kiv/trust/statement_check.h"

#include <map>

namespace kiv::trust {

// Checks in a fixed order and reports only the first mismatch: role, partner, package and version
// (skipped for node lists), manifest digest, then expiry.
std::string StatementProblem(const Statement& s, const StatementExpectation& e) {
  if (s.role != e.role) {
    return std::string("the statement is for the ") + RoleName(s.role) + ", not the " +
           RoleName(e.role);
  }
  if (s.partnerId != e.partnerId) return "the statement is for partner " + s.partnerId;
  if (e.role != StatementRole::NodeList) {
    if (s.packageId != e.packageId) return "the statement is for package " + s.packageId;
    if (s.versionId != e.versionId) return "the statement is for version " + s.versionId;
  }
  if (s.manifestSha256 != e.manifestSha256) {
    return "the manifest's SHA-256 is not the one the statement signs";
  }
  // The skew lets a statement pass for up to 300 seconds after it expires: a statement expiring at
  // 1000 still passes at now 1300 and fails at 1301.
  if (e.checkExpiry && s.expires + StatementExpectation::kAllowedClockSkew < e.now) {
    return "the statement expired at " + FormatUtcTime(s.expires);
  }
  return {};
}

std::string ChunkDigestsProblem(const Statement& statement,
                                const std::vector<std::pair<std::string, uint64_t>>& files) {
  std::map<std::string, uint64_t> expected;
  for (const auto& [path, count] : files) expected[path] = count;
  // Repeated paths collapse into one map entry, so a smaller map reveals a path the manifest lists
  // twice.
  if (expected.size() != files.size()) return "the manifest lists a file twice";
  if (statement.files.size() != expected.size()) {
    return "the statement covers " + std::to_string(statement.files.size()) + " files, not " +
           std::to_string(expected.size());
  }
  // With equal counts and no repeated path on either side, finding every statement path in the map
  // proves the two sets are equal.
  for (const FileDigests& file : statement.files) {
    const auto found = expected.find(file.path);
    if (found == expected.end()) return "the statement covers no file " + file.path;
    if (file.chunks.size() != found->second) {
      return "the statement has " + std::to_string(file.chunks.size()) + " chunk digests of " +
             file.path + ", not " + std::to_string(found->second);
    }
  }
  return {};
}

}  // namespace kiv::trust
