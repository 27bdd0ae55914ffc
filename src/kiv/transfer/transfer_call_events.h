// Events that report the answers of the questions about a destination folder; logged only.
#pragma once

#include <cstdint>
#include <string>

#include "kiv/transfer/transfer_event.h"

namespace kiv {

class CanTransferToEvent : public TransferCallEvent<bool> {
 public:
  CanTransferToEvent(TransferWorkInterface& workInterface, std::string destPath,
                     uint64_t availableSpace, uint64_t allocatedSpace, uint64_t transferSize,
                     bool returned);

  // Adds "data" with "destPath", "allocatedSpace", "availableSpace", "transferSize".
  void WriteLog(boost::property_tree::ptree& entry) const override;

 private:
  std::string destPath_;
  uint64_t availableSpace_;
  uint64_t allocatedSpace_;
  uint64_t transferSize_;
};

class IsSupersetEvent : public TransferCallEvent<bool> {
 public:
  // failure is the first path that is not part of the package (empty when returned is true).
  IsSupersetEvent(TransferWorkInterface& workInterface, std::string destPath, bool ignoreHidden,
                  std::string failure, bool returned);

  // Adds "data" with "destPath", "ignoreHidden" and, for a false answer, "failure".
  void WriteLog(boost::property_tree::ptree& entry) const override;

 private:
  std::string destPath_;
  bool ignoreHidden_;
  std::string failure_;
};

class IsSubsetEvent : public TransferCallEvent<bool> {
 public:
  IsSubsetEvent(TransferWorkInterface& workInterface, std::string destPath, bool confirmSize,
                std::string failure, bool hasActualSize, uint64_t actualSize, bool returned);

  // Adds "data" with "destPath", "confirmSize" and, for a false answer, "failure" and, when a
  // size mismatch caused it, "actualSize".
  void WriteLog(boost::property_tree::ptree& entry) const override;

 private:
  std::string destPath_;
  bool confirmSize_;
  std::string failure_;
  bool hasActualSize_;
  uint64_t actualSize_;
};

}  // namespace kiv
