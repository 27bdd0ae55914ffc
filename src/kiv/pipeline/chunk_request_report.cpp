// Telling a node's statistics and the chooser what a chunk request did.
#include "kiv/pipeline/chunk_request_report.h"

#include <string>

#include "kiv/manifest/node_manifest.h"
#include "kiv/optimizer/node_statistics.h"
#include "kiv/optimizer/transfer_optimizer.h"
#include "kiv/pipeline/optimized_request_chunk_work.h"
#include "kiv/settings/transfer_behavior.h"

namespace kiv {

void TellChunkRequestOutcome(const TransferBehavior& behavior, const ChunkRequestReport& report) {
  if (!report.selection.selectedNode) return;
  if (auto statistics = report.selection.selectedNode->GetStatistics()) {
    statistics->Record(report.result);
  }
  if (behavior.optimizer != nullptr &&
      OptimizedRequestChunkWork::IsReportedToChooser(report.result.state)) {
    behavior.optimizer->ReportResult(report.selection, report.result);
  }
}

void SettleChunkRequestReport(const TransferBehavior& behavior,
                              std::unique_ptr<ChunkRequestReport> report, bool verified,
                              bool assembled) {
  if (!report) return;
  if (!verified) {
    if (assembled) return;
    // One result for the request: a data mismatch instead of the success. It counts as the
    // node's error for the chooser, and, being no time-out, leaves the adaptive limits alone.
    report->result.state = http::State::DataMismatch;
    report->result.errorDetails = "chunk failed its checksum (HTTP " +
                                  std::to_string(report->result.httpResponseCode) + ", " +
                                  std::to_string(report->result.bytesWritten) + " bytes)";
  }
  TellChunkRequestOutcome(behavior, *report);
}

}  // namespace kiv
