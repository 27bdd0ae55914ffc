// The parameters of one chunk's requests: the nodes that may still serve it, the transfer's
// identifiers for the URL, and what the node chooser decided for the current attempt.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kiv/optimizer/node_selection.h"
#include "kiv/transfer/transfer_params.h"

namespace kiv::http {
class WriteCallback;
struct RequestParams;
}  // namespace kiv::http

namespace kiv {

class TransferSharedMapData;

// The chooser's part (candidates, chunk bounds, selected node, flags and limits) is the
// NodeSelection base; this record adds what the URL and the rotation need.
struct OptimizedRequestParams : public NodeSelection {
  // candidates start as every node of the list, in list order; a null list gives none. The
  // bounds are the chunk's.
  OptimizedRequestParams(std::shared_ptr<NodeListManifest> nodeList, const TransferParams& params,
                         std::shared_ptr<TransferSharedMapData> chunk);

  // http://<host><node path><partner>/<package>/<version>/<file path>, each part resolved as a
  // relative reference against the one before (dot segments removed) and escaped in the text
  // form. std::invalid_argument without a selected node or chunk; Poco's syntax error for a
  // malformed escape in a part.
  std::string ToUrl() const;
  // A ranged GET for exactly the chunk, with the chosen time-outs, into writer.
  http::RequestParams ToRequestParams(http::WriteCallback* writer) const;
  // Takes the selected node out of the candidates; when none is left, every node of the list is
  // a candidate again, so attempts cycle through distinct nodes.
  void RemoveSelectedNode();

  std::shared_ptr<NodeListManifest> nodeList;
  TransferParams params;
  std::shared_ptr<TransferSharedMapData> chunk;
};

}  // namespace kiv
