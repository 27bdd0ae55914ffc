// The last step of a package transfer: lifts the execute ban from the package's program files,
// so that no program can be started before every chunk of the package has verified.
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/simple_work.h"

namespace kiv {

class AllowExecuteWork : public TransferWork, public SimpleWork {
 public:
  explicit AllowExecuteWork(std::shared_ptr<TransferWorkInterface> workInterface);

  // "name", "important", then "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;
  // For each executable file of the package, in manifest order: open it as it is and allow
  // execution. File errors are classified by TransferFileExceptionData.
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}
};

}  // namespace kiv
