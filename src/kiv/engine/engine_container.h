// The engine's composition root: builds every engine component from one settings record, in a
// fixed order, and tears them down again in the reverse order once live transfers are stopped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "kiv/settings/engine_settings.h"
#include "kiv/settings/transfer_behavior.h"

namespace kiv {

class TransferManager;
class TransferManifest;
template <typename T>
class ManifestStore;

class EngineContainer {
 public:
  explicit EngineContainer(const EngineSettings& settings);
  // With a fixed seed for the node chooser, so that its random choices repeat from run to run
  // (tests that put a sick node among healthy ones); none: seeded from the random device.
  EngineContainer(const EngineSettings& settings, std::optional<uint32_t> optimizerSeed);
  // Stops every live transfer's work first, so that no work runs while the pools and the
  // components it uses go away.
  ~EngineContainer();
  EngineContainer(const EngineContainer&) = delete;
  EngineContainer& operator=(const EngineContainer&) = delete;

  TransferManager& GetTransferManager();
  // The store of the transfers' records.
  ManifestStore<TransferManifest>& GetRecordStore();
  // Transfers that keep records and report analytics (what the application uses).
  const TransferBehavior& GetBehavior() const;
  // Transfers without records and without analytics (the verification of an existing copy).
  const TransferBehavior& GetAlternativeBehavior() const;

 private:
  struct Members;
  // The members in their construction order; destroyed in the reverse order.
  std::unique_ptr<Members> members_;
};

}  // namespace kiv
