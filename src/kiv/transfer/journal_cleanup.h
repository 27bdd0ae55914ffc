// Removing what a transfer's journal lets a cancel remove from its destination.
#pragma once

#include <string>
#include <vector>

#include "kiv/transfer/transfer_file_journal.h"

namespace kiv::file {
class Filesystem;
}

namespace kiv {

// Removes the temporary files, the created files that still are the files the transfer wrote,
// then the folders it made that are left empty. Answers one line per file that could not go.
std::vector<std::string> RemoveClaimedFiles(file::Filesystem& filesystem,
                                            const std::string& destPath,
                                            const JournalClaims& claims);

}  // namespace kiv
