// Ends a file's sequence: flushes the file and the folders above it to the disk when the engine
// asks for it, then drops the shared file (it closes when its last holder lets it go).
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/simple_work.h"

namespace kiv {

class TransferSharedFileData;

class CloseFileWork : public TransferWork, public SimpleWork {
 public:
  CloseFileWork(std::shared_ptr<TransferWorkInterface> workInterface,
                std::shared_ptr<TransferSharedFileData> fileData);

  // "name", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;
  // A work of every chunk or file, never important: its ordinary completions are not described.
  bool CanBeImportant() const override { return false; }
  // With a flush handle on the file data (downloads with syncFiles), waits until the file's
  // data, and the folders from its own up to the destination's parent, are on the disk; a
  // failure is a WriteError with the system's message.
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}

 private:
  const std::shared_ptr<TransferSharedFileData> fileData_;
};

}  // namespace kiv
