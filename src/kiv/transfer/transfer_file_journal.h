// What a stored transfer did in its destination, for removing it later without a network: one
// line per step, appended beside the transfer's record before the step happens (a temporary file
// about to be created, a folder about to be made) or as it happens (a temporary file renamed over
// its final name, with the file's device and inode), so that a cancel removes the transfer's
// temporary files, the files it created and still are the ones it wrote, and the folders it made,
// never a file that was there before it or that a later transfer has since written.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kiv/file/shared_file.h"

namespace kiv {

enum class JournalKind {
  // A final file the transfer created and wrote in place (journals of older engines).
  Created,
  // A temporary file about to be created for path; existed tells whether path held a file then.
  Staged,
  // A temporary file renamed over path, which is now the file identity.
  Renamed,
  // A folder the transfer is about to create.
  Folder,
  // A later transfer (path names it) completed into the same destination: the files named
  // before this line are that transfer's now.
  Superseded,
};

struct JournalEntry {
  JournalEntry() = default;
  // A file created in place (the journal lines of older engines).
  JournalEntry(std::string path, file::FileIdentity identity)
      : path(std::move(path)), identity(identity) {}

  // Relative to the transfer's destination (for Superseded, the transfer that superseded).
  std::string path;
  file::FileIdentity identity;
  JournalKind kind = JournalKind::Created;
  // Staged: the temporary file, relative to the destination.
  std::string stagedPath;
  // Staged and Renamed: a file stood under the final name before the transfer.
  bool existed = false;
};

// What a cancel that deletes a transfer's files may remove, from its journal.
struct JournalClaims {
  // Temporary files: always the transfer's own.
  std::vector<std::string> stagedFiles;
  // Final files the transfer created, removed only while they still are that file.
  std::vector<std::pair<std::string, file::FileIdentity>> createdFiles;
  // Folders the transfer made, removed when they are left empty, deepest first.
  std::vector<std::string> createdFolders;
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
  // What entries let a cancel remove: a file that stood under its name before the transfer is
  // never claimed, and a Superseded line drops the claims on final files before it.
  static JournalClaims Claims(const std::vector<JournalEntry>& entries);
  // Answers whether a journal was removed.
  static bool Remove(const std::filesystem::path& journal);

  // One entry as its line (without the newline) and back; the path is escaped so that any
  // byte but NUL survives.
  static std::string FormatLine(const JournalEntry& entry);
  static bool ParseLine(const std::string& line, JournalEntry& entry);
};

}  // namespace kiv
