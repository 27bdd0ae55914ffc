// A record store back end on files below the temporary folder: one file per key. A record
// appears whole or not at all: its text is written under a temporary name in the same folder,
// flushed, and only then linked to its final name, which is never replaced.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kiv/transfer/manifest_store_impl.h"

namespace kiv::file {
class Filesystem;
}  // namespace kiv::file

namespace kiv {

class TempFileManifestStoreImpl : public ManifestStoreImpl {
 public:
  // folder is relative to the file system's temporary folder; the file system is not owned.
  TempFileManifestStoreImpl(std::string folder, file::Filesystem* filesystem);

  // ManifestLocatorException when there is no such record (or the key cannot name one);
  // ManifestStreamException when it cannot be read.
  void Fetch(const std::string& key, std::stringstream& output) override;
  // ManifestLocatorException when a record exists under the key; ManifestStreamException when
  // the text cannot be written. Leftover temporary files of the key, and those of any key left
  // for more than ten minutes, are cleaned up first.
  void Commit(std::stringstream& input, const std::string& key) override;
  virtual std::string FileName(const std::string& key) = 0;
  // The key whose record the folder entry name would be, or nothing when it names no record
  // (a journal, a sidecar, a temporary file, another kind of file).
  virtual std::optional<std::string> KeyOf(const std::string& fileName) = 0;
  // The keys of the records in the folder, in order, whether or not they can be read: every
  // entry but a folder whose name is a record's (a link is listed, and Fetch refuses it). None
  // when the folder does not exist; ManifestStreamException when it cannot be listed.
  std::vector<std::string> Keys();
  // Removes the record and the folders of the relative part that become empty (never the
  // temporary folder itself), after the same clean-up of temporary files as Commit. True when a
  // record was removed. Never throws.
  bool Remove(const std::string& key);

  const std::string& GetFolder() const { return folder_; }

  // Records above this size are not records of this store.
  static constexpr size_t kMaxRecordBytes = 65536;

 private:
  std::string folder_;
  file::Filesystem* const filesystem_;
};

}  // namespace kiv
