// What a chunk request's node and the chooser learn from its outcome, and the one place that
// tells them: the request work for failures at once, the chunk's check for a success it judged.
#pragma once

#include "kiv/http/request.h"
#include "kiv/optimizer/node_selection.h"

namespace kiv {

struct TransferBehavior;

struct ChunkRequestReport {
  http::RequestResult result;
  // The node and how it was chosen (the candidates are left out: they are not read after the
  // choice).
  NodeSelection selection;
};

// Records the result in the node's own statistics and, for outcomes that say something about
// the node, tells the chooser.
void TellChunkRequestOutcome(const TransferBehavior& behavior, const ChunkRequestReport& report);

// A success held until the chunk's check: as the success it was when the bytes verified; as the
// node's data mismatch when they did not and the node served them alone; not at all when the
// bytes came from several nodes (none of them can be blamed).
void SettleChunkRequestReport(const TransferBehavior& behavior,
                              std::unique_ptr<ChunkRequestReport> report, bool verified,
                              bool assembled);

}  // namespace kiv
