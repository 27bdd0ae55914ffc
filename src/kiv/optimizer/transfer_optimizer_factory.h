// The node chooser named by the engine settings.
#pragma once

#include <cstdint>
#include <memory>

#include "kiv/optimizer/transfer_optimizer.h"

namespace kiv {

// The chooser named by settings.optimizer: "proportional-gambling" or "expected-finish", seeded
// with seed, its node-load record on the clock now. Throws std::invalid_argument for any other
// name.
std::unique_ptr<TransferOptimizer> MakeTransferOptimizer(
    const EngineSettings& settings, uint32_t seed,
    NodeLoad::NowFunction now = &NodeLoad::Clock::now);

}  // namespace kiv
