// Removing what a transfer's journal lets a cancel remove.
#include "kiv/transfer/journal_cleanup.h"

#include <exception>

#include "kiv/file/filesystem.h"

namespace kiv {

std::vector<std::string> RemoveClaimedFiles(file::Filesystem& filesystem,
                                            const std::string& destPath,
                                            const JournalClaims& claims) {
  std::vector<std::string> failures;
  for (const std::string& staged : claims.stagedFiles) {
    try {
      filesystem.RemoveFileBeneathKeepingFolders(destPath, staged, nullptr);
    } catch (const std::exception& e) {
      failures.push_back(staged + ": " + e.what());
    }
  }
  for (const auto& [path, identity] : claims.createdFiles) {
    try {
      // Only while it is still the file the transfer wrote: one put in its place since stays.
      filesystem.RemoveFileBeneathKeepingFolders(destPath, path,
                                                 identity.Known() ? &identity : nullptr);
    } catch (const std::exception& e) {
      failures.push_back(path + ": " + e.what());
    }
  }
  // A folder with anything left in it (a file of the user's, one that could not go) stays.
  for (const std::string& folder : claims.createdFolders) {
    filesystem.RemoveEmptyFolderBeneath(destPath, folder);
  }
  return failures;
}

}  // namespace kiv
