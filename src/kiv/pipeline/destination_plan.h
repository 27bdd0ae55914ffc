// What the check of the destination found before any file was written, for the commit at the
// end of the package: the entries that change kind (removed just before the renames), the
// folders the package needs that were missing, and the last completed transfer's list.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kiv/transfer/destination_list.h"

namespace kiv {

struct DestinationPlan {
  // Folders where the package has a file, and files where it has a folder; each written by the
  // previous transfer into this destination (or an empty folder).
  std::set<std::string> replace;
  // Folders on the way to the package's files that did not exist.
  std::set<std::string> missingFolders;
  // The previous transfer's list, when there is one.
  bool hasPrevious = false;
  DestinationList previous;
  // Folders of the engine's and the program's own inside the destination (relative to it): the
  // commit never removes anything there.
  std::vector<std::string> reserved;
  // Temporary files of this version found in the destination before any file opened.
  std::set<std::string> existingStaged;
  // Where the list is kept; empty without a records folder.
  std::filesystem::path listPath;
};

}  // namespace kiv
