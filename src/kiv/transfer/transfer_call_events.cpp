// Log entries of the destination questions.
#include "kiv/transfer/transfer_call_events.h"

namespace kiv {

// The answer goes to the base as returned_; the sizes are kept only for the log entry.
CanTransferToEvent::CanTransferToEvent(TransferWorkInterface& workInterface, std::string destPath,
                                       uint64_t availableSpace, uint64_t allocatedSpace,
                                       uint64_t transferSize, bool returned)
    : TransferCallEvent<bool>(workInterface, "CanTransferTo", returned),
      destPath_(std::move(destPath)),
      availableSpace_(availableSpace),
      allocatedSpace_(allocatedSpace),
      transferSize_(transferSize) {}

void CanTransferToEvent::WriteLog(boost::property_tree::ptree& entry) const {
  // The base writes "event", "params" and "returned" first; the figures below go under their own
  // "data" child.
  TransferCallEvent<bool>::WriteLog(entry);
  boost::property_tree::ptree data;
  data.put("destPath", destPath_);
  // Sizes are written as decimal strings, so 1048576 allocated bytes appear as "1048576".
  data.put("allocatedSpace", std::to_string(allocatedSpace_));
  data.put("availableSpace", std::to_string(availableSpace_));
  data.put("transferSize", std::to_string(transferSize_));
  // put_child replaces any child already at "data".
  entry.put_child("data", data);
}

IsSupersetEvent::IsSupersetEvent(TransferWorkInterface& workInterface, std::string destPath,
                                 bool ignoreHidden, std::string failure, bool returned)
    : TransferCallEvent<bool>(workInterface, "IsSuperset", returned),
      destPath_(std::move(destPath)),
      ignoreHidden_(ignoreHidden),
      failure_(std::move(failure)) {}

void IsSupersetEvent::WriteLog(boost::property_tree::ptree& entry) const {
  TransferCallEvent<bool>::WriteLog(entry);
  boost::property_tree::ptree data;
  data.put("destPath", destPath_);
  data.put("ignoreHidden", ignoreHidden_ ? "true" : "false");
  // The failure is written only for a false answer, since it is empty when the answer is true.
  if (!returned_) data.put("failure", failure_);
  entry.put_child("data", data);
}

IsSubsetEvent::IsSubsetEvent(TransferWorkInterface& workInterface, std::string destPath,
                             bool confirmSize, std::string failure, bool hasActualSize,
                             uint64_t actualSize, bool returned)
    : TransferCallEvent<bool>(workInterface, "IsSubset", returned),
      destPath_(std::move(destPath)),
      confirmSize_(confirmSize),
      failure_(std::move(failure)),
      hasActualSize_(hasActualSize),
      actualSize_(actualSize) {}

void IsSubsetEvent::WriteLog(boost::property_tree::ptree& entry) const {
  TransferCallEvent<bool>::WriteLog(entry);
  boost::property_tree::ptree data;
  data.put("destPath", destPath_);
  data.put("confirmSize", confirmSize_ ? "true" : "false");
  // A true answer writes neither the failure nor the size.
  if (!returned_) {
    data.put("failure", failure_);
    // The size appears only when hasActualSize_ is set; for other false answers actualSize_ is not
    // written.
    if (hasActualSize_) data.put("actualSize", std::to_string(actualSize_));
  }
  entry.put_child("data", data);
}

}  // namespace kiv
