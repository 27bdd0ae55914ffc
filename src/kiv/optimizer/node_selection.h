// What the node chooser reads from a chunk request and writes back before each attempt: the
// candidate nodes and the chunk's bounds in, the chosen node with its flags and limits out. The
// chunk request's own parameters record derives from it and adds the URL parts.
#pragma once

#include <cstdint>
#include <memory>

#include "kiv/manifest/node_list_manifest.h"

namespace kiv {

struct NodeSelection {
  // The nodes that may serve the next attempt; never empty when a node is asked for.
  NodeManifestList candidates;
  // Inclusive byte bounds of the chunk; they set the whole-request time-out.
  uint64_t lowerBound = 0;
  uint64_t upperBound = 0;

  // Written by every choice.
  std::shared_ptr<NodeManifest> selectedNode;
  // A retryable failure of this attempt repeats without using up a retry.
  bool freeRetry = false;
  // The adaptive time-outs were below their maxima when the node was chosen.
  bool timeoutsCanGrow = false;
  // The node was chosen as an unexplored host, with fixed limits.
  bool exploration = false;
  int32_t connectTimeout = 0;  // seconds
  int32_t timeout = 0;         // seconds, whole request
  int32_t lowSpeedLimit = 0;   // bytes per second
  int32_t lowSpeedTime = 0;    // seconds
};

}  // namespace kiv
