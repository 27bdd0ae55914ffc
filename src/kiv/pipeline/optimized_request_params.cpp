// The parameters of one chunk's requests: candidate nodes, identifiers and the chooser's pick.
#include "kiv/pipeline/optimized_request_params.h"

#include <Poco/URI.h>

#include <algorithm>
#include <stdexcept>

#include "kiv/http/request.h"
#include "kiv/manifest/node_list_manifest.h"
#include "kiv/manifest/node_manifest.h"
#include "kiv/pipeline/transfer_shared_file_data.h"
#include "kiv/pipeline/transfer_shared_map_data.h"

namespace kiv {

namespace {

// Resolves one relative reference whose text is taken as a path: "?" and "#" stay part of the
// path (and are escaped in the text form) instead of starting a query or fragment.
void ResolvePath(Poco::URI& base, const std::string& path) {
  Poco::URI relative;
  relative.setPath(path);
  base.resolve(relative);
}

}  // namespace

OptimizedRequestParams::OptimizedRequestParams(std::shared_ptr<NodeListManifest> nodeList,
                                               const TransferParams& params,
                                               std::shared_ptr<TransferSharedMapData> chunk)
    : nodeList(std::move(nodeList)), params(params), chunk(std::move(chunk)) {
  if (this->nodeList) candidates = this->nodeList->GetNodes();
  if (this->chunk) {
    lowerBound = this->chunk->lowerBound;
    upperBound = this->chunk->upperBound;
  }
}

std::string OptimizedRequestParams::ToUrl() const {
  if (!selectedNode || !chunk) {
    throw std::invalid_argument(
        "OptimizedRequestParams::ToUrl invoked with no SelectedNode or no ChunkData");
  }
  Poco::URI uri;
  uri.setScheme("http");
  uri.setAuthority(selectedNode->GetHost());
  uri.setPath(selectedNode->GetPath());
  ResolvePath(uri, params.partnerId + "/");
  ResolvePath(uri, params.packageId + "/");
  ResolvePath(uri, params.versionId + "/");
  std::string filePath = chunk->fileData ? chunk->fileData->filePath : std::string();
  filePath.erase(0, filePath.find_first_not_of('/'));
  if (filePath.size() > 0) ResolvePath(uri, filePath);
  return uri.toString();
}

http::RequestParams OptimizedRequestParams::ToRequestParams(http::WriteCallback* writer) const {
  http::RequestParams request(ToUrl(), writer);
  // A chunk continued after a superseded request asks only for the bytes it still lacks.
  request.rangeLower = static_cast<int64_t>(chunk->ContinueFrom());
  request.rangeUpper = static_cast<int64_t>(chunk->upperBound);
  request.connectTimeout = connectTimeout;
  request.timeout = timeout;
  request.lowSpeedLimit = lowSpeedLimit;
  request.lowSpeedTime = lowSpeedTime;
  return request;
}

void OptimizedRequestParams::RemoveSelectedNode() {
  const auto found = std::find(candidates.begin(), candidates.end(), selectedNode);
  if (found != candidates.end()) candidates.erase(found);
  if (candidates.empty() && nodeList) candidates = nodeList->GetNodes();
}

}  // namespace kiv
