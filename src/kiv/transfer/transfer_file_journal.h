// The files a stored transfer created, for removing them later without a network: one line per
// file opened in the destination, appended beside the transfer's record as it happens, with the
// file's device and inode, so that only a file that still is the one the transfer wrote is ever
// removed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kiv/file/shared_file.h"

namespace kiv {

struct JournalEntry {
  // Relative to the transfer's destination.
  std::string path;
  file::FileIdentity identity;
};

class TransferFileJournal {
 public:
  // The journal of transferId in the records folder (the folder that holds its record).
  static std::filesystem::path PathOf(const std::filesystem::path& recordsFolder,
                                      const std::string& transferId);
  // The suffix of journal files; the records folder holds records and journals side by side.
  static constexpr const char* kSuffix = ".files";

  // Appends one entry, creating the folder and the journal as needed. Throws the file exception
  // of a failure.
  static void Append(const std::filesystem::path& journal, const JournalEntry& entry);
  // The journal opened for appending (created, with its folder, as needed), for a writer that
  // appends many entries: the descriptor, which the caller closes. Throws the file exception of
  // a failure.
  static int OpenForAppend(const std::filesystem::path& journal);
  // Appends one entry through a descriptor of OpenForAppend; journal names it in a failure.
  static void AppendTo(int fd, const std::filesystem::path& journal, const JournalEntry& entry);
  // The entries in order; a missing journal has none. A line that is not whole (a write cut
  // short) or not readable is skipped. Throws the file exception when the journal cannot be read.
  static std::vector<JournalEntry> Read(const std::filesystem::path& journal);
  // Answers whether a journal was removed.
  static bool Remove(const std::filesystem::path& journal);

  // One entry as its line (without the newline) and back; the path is escaped so that any
  // byte but NUL survives.
  static std::string FormatLine(const JournalEntry& entry);
  static bool ParseLine(const std::string& line, JournalEntry& entry);
};

}  // namespace kiv
