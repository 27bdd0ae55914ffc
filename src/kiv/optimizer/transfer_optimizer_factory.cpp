// Picks the node chooser by its name in the settings.
#include "kiv/optimizer/transfer_optimizer_factory.h"

#include <stdexcept>
#include <string>

#include "kiv/optimizer/expected_finish_transfer_optimizer.h"
#include "kiv/optimizer/proportional_gambling_transfer_optimizer.h"

namespace kiv {

// Matches settings.optimizer exactly against two names; whichever chooser is built gets the same
// settings, seed and clock, and the caller owns it.
std::unique_ptr<TransferOptimizer> MakeTransferOptimizer(const EngineSettings& settings,
                                                         uint32_t seed, NodeLoad::NowFunction now) {
  constexpr const char* kGambling = "proportional-gambling";
  constexpr const char* kExpectedFinish = "expected-finish";
  // The comparison is exact and case-sensitive: "Proportional-Gambling" matches neither name and
  // reaches the throw.
  if (settings.optimizer == kGambling) {
    return std::make_unique<ProportionalGamblingTransferOptimizer>(settings, seed, std::move(now));
  }
  if (settings.optimizer == kExpectedFinish) {
    return std::make_unique<ExpectedFinishTransferOptimizer>(settings, seed, std::move(now));
  }
  // The message quotes the rejected name and both accepted ones; no chooser is built.
  throw std::invalid_argument("unknown optimizer \"" + settings.optimizer + "\": expected \"" +
                              kGambling + "\" or \"" + kExpectedFinish + "\"");
}

}  // namespace kiv
