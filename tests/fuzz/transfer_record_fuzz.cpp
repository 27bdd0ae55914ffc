// Fuzzes what the engine reads back from its records folder: a transfer record (JSON text to a
// record through the store's own read path) and the lines of a transfer's file journal. Any text
// is either refused with a ManifestException or reads as a record that writes back to a text
// reading as the same record; a journal line that parses formats to a line parsing the same.
#include <boost/property_tree/ptree.hpp>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "kiv/manifest/manifest_exceptions.h"
#include "kiv/transfer/json_temp_file_manifest_store_impl.h"
#include "kiv/transfer/record_json.h"
#include "kiv/transfer/transfer_file_journal.h"
#include "kiv/transfer/transfer_manifest.h"

namespace {

// The records folder's reader with the file's bytes handed over instead of read from disk: the
// same size limit, then the store's parse and the record's load.
class BytesRecordStore : public kiv::JsonTempFileManifestStoreImpl {
 public:
  explicit BytesRecordStore(std::string_view bytes)
      : JsonTempFileManifestStoreImpl("records", nullptr), bytes_(bytes) {}
  void Fetch(const std::string&, std::stringstream& output) override {
    if (bytes_.size() > kMaxRecordBytes) throw kiv::ManifestStreamException("record too large");
    output.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
  }

 private:
  std::string_view bytes_;
};

bool SameParams(const kiv::TransferParams& a, const kiv::TransferParams& b) {
  return a.transferId == b.transferId && a.partnerId == b.partnerId &&
         a.packageId == b.packageId && a.versionId == b.versionId && a.destPath == b.destPath;
}

void FuzzRecord(std::string_view bytes) {
  kiv::TransferManifest record;
  try {
    BytesRecordStore(bytes).Read("fuzz", record);
  } catch (const kiv::ManifestException&) {
    return;
  }
  // What was read writes back (when it can be written at all) to a text that reads the same.
  std::string written;
  try {
    boost::property_tree::ptree tree;
    record.Save(tree);
    written = kiv::WriteRecordJson(tree);
  } catch (const kiv::ManifestException&) {
    return;
  }
  kiv::TransferManifest again;
  try {
    BytesRecordStore(written).Read("fuzz", again);
  } catch (const kiv::ManifestException&) {
    __builtin_trap();
  }
  if (!SameParams(record.params, again.params)) __builtin_trap();
}

void FuzzJournal(std::string_view bytes) {
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string line(bytes.substr(start, end - start));
    kiv::JournalEntry entry;
    if (kiv::TransferFileJournal::ParseLine(line, entry)) {
      const std::string formatted = kiv::TransferFileJournal::FormatLine(entry);
      if (formatted.find('\n') != std::string::npos) __builtin_trap();
      kiv::JournalEntry again;
      if (!kiv::TransferFileJournal::ParseLine(formatted, again)) __builtin_trap();
      if (again.path != entry.path || again.identity.device != entry.identity.device ||
          again.identity.inode != entry.identity.inode) {
        __builtin_trap();
      }
    }
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  FuzzRecord(bytes);
  FuzzJournal(bytes);
  return 0;
}
