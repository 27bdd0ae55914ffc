// kiv transfers: the stored transfers, their state and progress.
#include <unistd.h>

#include <iostream>

#include "commands.h"
#include "kiv/file/posix/filesystem_impl.h"
#include "kiv/transfer/manifest_store.h"
#include "kiv/transfer/transfer_manifest.h"
#include "kiv/updater/build_profile.h"
#include "stored_progress.h"
#include "transfer_steps.h"

namespace kiv::cli {

namespace fs = std::filesystem;

int RunTransfers(const CommandLine& line, Output& output) {
  (void)line;
  const fs::path folder = TransfersFolder();
  // Read as the engine reads them; a record it could not use is listed with the reason, so that
  // it can be seen and removed with kiv cancel.
  file::posix::FilesystemImpl filesystem;
  JsonTempFileManifestStore<TransferManifest> store(
      updater::ProgramBuildProfile().EngineDefaults().transfersFolder, &filesystem);
  std::vector<ManifestStore<TransferManifest>::Listed> records;
  if (std::string failure; !store.List(records, failure)) {
    output.Error("the stored transfers cannot be listed: " + failure);
    return 1;
  }
  for (const auto& listed : records) {
    const TransferParams& r = listed.manifest.params;
    if (listed.failure.empty() && r.transferId == listed.key) {
      std::cout << r.transferId << "  " << r.partnerId << "/" << r.packageId << "  " << r.versionId
                << "  " << r.destPath << "  " << DescribeStoredProgress(folder, r.transferId)
                << "\n";
    } else {
      std::cout << listed.key << "  (unreadable: "
                << (listed.failure.empty() ? "it names transfer " + r.transferId : listed.failure)
                << ")\n";
    }
  }
  if (records.empty()) output.Say("no stored transfers");
  return 0;
}

}  // namespace kiv::cli
