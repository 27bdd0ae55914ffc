// The node list of a partner: the download nodes that serve its packages, written where the
// manifest host serves it ("nodes/<partner>.xml" below the publishing root).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/publish/manifest_signer.h"

namespace kiv::publish {

struct NodeEntry {
  std::string nodeId;
  std::string host;                 // "host" or "host:port"
  std::string path = "/packages/";  // URL path prefix, begins and ends with "/"
  uint32_t weight = 1;
};

// Reads "ID,HOST[:PORT][,PATH[,WEIGHT]]". The path gets a leading and a trailing "/" when
// missing; an empty PATH or WEIGHT keeps the default. Throws PublishException saying what is
// wrong with the text.
NodeEntry ParseNodeSpec(std::string_view spec);

// The node-list document, in element form.
std::string WriteNodeListXml(const std::vector<NodeEntry>& nodes);

class NodeListPublisher {
 public:
  // root/nodes/<partnerId>.xml
  static std::filesystem::path NodeListPath(const std::filesystem::path& root,
                                            const std::string& partnerId);

  // Checks the entries (at least one, unique ids, usable hosts and paths), checks that the
  // document loads as a node list, and writes it atomically; when signing, its signed statement
  // (made before anything is written) follows beside it. Returns the list's path. Throws
  // PublishException.
  std::filesystem::path Publish(const std::filesystem::path& root, const std::string& partnerId,
                                const std::vector<NodeEntry>& nodes,
                                const std::optional<SigningOptions>& signing = std::nullopt) const;
};

}  // namespace kiv::publish
