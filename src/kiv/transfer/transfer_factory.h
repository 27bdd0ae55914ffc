// Turns transfer parameters into a transfer object; the behavior is copied into the transfer.
#pragma once

#include <memory>

namespace kiv {

class Transfer;
class TransferBehavior;
class TransferParams;

class TransferFactory {
 public:
  TransferFactory() = default;
  TransferFactory(const TransferFactory&) = delete;
  TransferFactory& operator=(const TransferFactory&) = delete;
  virtual ~TransferFactory() = default;

  virtual std::shared_ptr<Transfer> Create(const TransferParams& params,
                                           const TransferBehavior& behavior) = 0;
};

}  // namespace kiv
