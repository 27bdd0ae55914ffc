// The mix-in through which every work of the transfer pipeline reaches its transfer: the run's
// work interface, and the transfer's part of each work's description.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <memory>

namespace kiv {

class TransferWorkInterface;

class TransferWork {
 public:
  // workInterface must not be null (std::invalid_argument).
  explicit TransferWork(std::shared_ptr<TransferWorkInterface> workInterface);
  TransferWork(const TransferWork&) = delete;
  TransferWork& operator=(const TransferWork&) = delete;
  virtual ~TransferWork();

  const std::shared_ptr<TransferWorkInterface>& GetWorkInterface() const { return workInterface_; }

 protected:
  // The transfer's full parameters: the package-level works end their description with these.
  void DescribeTransfer(boost::property_tree::ptree& tree) const;
  // "transferId" alone: the file, chunk and request works.
  void DescribeTransferId(boost::property_tree::ptree& tree) const;

 private:
  const std::shared_ptr<TransferWorkInterface> workInterface_;
};

}  // namespace kiv
