// Writing a partner's node list.
#include "kiv/publish/node_list_publisher.h"

#include <boost/property_tree/ptree.hpp>
#include <charconv>
#include <set>
#include <sstream>

#include "kiv/manifest/manifest_exceptions.h"
#include "kiv/manifest/manifest_text_parser.h"
#include "kiv/manifest/standard_node_list_manifest.h"
#include "kiv/publish/atomic_file_writer.h"
#include "kiv/publish/package_manifest_writer.h"
#include "kiv/publish/publish_exception.h"
#include "kiv/publish/publish_names.h"

namespace kiv::publish {

namespace {

// Every comma splits, and empty parts are kept, so the count check in ParseNodeSpec sees them all:
// "a,,b" gives three parts, "a,b," gives "a", "b" and "", and an empty text gives one empty part.
std::vector<std::string_view> SplitCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // A length of npos takes the rest of the text, so the last part needs no separate case.
    parts.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

// Returns the path with a leading and a trailing "/" and rejects any segment that is not an
// identifier: "pkg/v1" becomes "/pkg/v1/", and "/" alone has no segments to check.
std::string NormalisedPath(std::string_view path, std::string_view spec) {
  std::string normal(path);
  if (normal.empty() || normal.front() != '/') normal.insert(normal.begin(), '/');
  if (normal.back() != '/') normal += '/';
  // Every segment must be a plain URL path segment; the node serves below it.
  size_t start = 1;
  while (start < normal.size()) {
    // The text always ends in "/" here, so find returns a real position while start is inside it;
    // "a//b" yields an empty segment, which IdentifierProblem judges.
    const size_t slash = normal.find('/', start);
    const std::string_view segment(normal.data() + start, slash - start);
    if (std::string problem = IdentifierProblem(segment); !problem.empty()) {
      throw PublishException("node " + Printable(spec) + ": path segment \"" + Printable(segment) +
                             "\" " + problem);
    }
    start = slash + 1;
  }
  return normal;
}

}  // namespace

// Two to four comma parts: "n1,host:8080" keeps the default path and weight, and "n1,h,,5" keeps
// the default path with weight 5.
NodeEntry ParseNodeSpec(std::string_view spec) {
  const std::vector<std::string_view> parts = SplitCommas(spec);
  if (parts.size() < 2 || parts.size() > 4) {
    throw PublishException("node " + Printable(spec) +
                           " is not of the form ID,HOST[:PORT][,PATH[,WEIGHT]]");
  }
  NodeEntry node;
  node.nodeId = std::string(parts[0]);
  if (std::string problem = TextProblem(node.nodeId); !problem.empty()) {
    throw PublishException("node " + Printable(spec) + ": its id " + problem);
  }
  node.host = std::string(parts[1]);
  if (std::string problem = HostProblem(node.host); !problem.empty()) {
    throw PublishException("node " + Printable(spec) + ": host " + problem);
  }
  // An empty PATH leaves the field's default "/packages/" in place.
  if (parts.size() >= 3 && !parts[2].empty()) node.path = NormalisedPath(parts[2], spec);
  if (parts.size() == 4 && !parts[3].empty()) {
    const std::string_view weight = parts[3];
    // from_chars into the uint32_t field refuses a sign, a value above 4294967295
    // (result_out_of_range) and, through the end check, trailing text such as "5x".
    const auto [end, error] =
        std::from_chars(weight.data(), weight.data() + weight.size(), node.weight);
    if (error != std::errc() || end != weight.data() + weight.size()) {
      throw PublishException("node " + Printable(spec) + ": weight " + Printable(weight) +
                             " is not a number from 0 to 4294967295");
    }
  }
  return node;
}

// Each node writes all four elements, including a default path, in the order given; the text is
// checked by loading it only in Publish.
std::string WriteNodeListXml(const std::vector<NodeEntry>& nodes) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ArrayOfNodeInfo>\n";
  for (const NodeEntry& node : nodes) {
    out += "  <NodeInfo>\n";
    out += "    <NodeId>" + EscapeXml(node.nodeId) + "</NodeId>\n";
    out += "    <Host>" + EscapeXml(node.host) + "</Host>\n";
    out += "    <Path>" + EscapeXml(node.path) + "</Path>\n";
    out += "    <Weight>" + std::to_string(node.weight) + "</Weight>\n";
    out += "  </NodeInfo>\n";
  }
  out += "</ArrayOfNodeInfo>\n";
  return out;
}

std::filesystem::path NodeListPublisher::NodeListPath(const std::filesystem::path& root,
                                                      const std::string& partnerId) {
  return root / "nodes" / (partnerId + ".xml");
}

// Everything that can refuse (partner id, entries, key place, loading, sequence and signing) runs
// before the first write, so a refusal leaves what is published unchanged.
std::filesystem::path NodeListPublisher::Publish(
    const std::filesystem::path& root, const std::string& partnerId,
    const std::vector<NodeEntry>& nodes, const std::optional<SigningOptions>& signing) const {
  if (std::string problem = IdentifierProblem(partnerId); !problem.empty()) {
    throw PublishException("partner id \"" + Printable(partnerId) + "\" " + problem);
  }
  if (nodes.empty()) throw PublishException("a node list needs at least one node");
  std::optional<ManifestSigner> signer;
  if (signing) {
    signer.emplace(*signing);
    signer->CheckKeyOutsideRoot(root);
  }
  std::set<std::string> ids;
  // 64 bits cannot wrap here: even 2^32 nodes of weight 4294967295 sum below 2^64.
  uint64_t totalWeight = 0;
  for (const NodeEntry& node : nodes) {
    if (!ids.insert(node.nodeId).second) {
      throw PublishException("node id \"" + Printable(node.nodeId) + "\" is given twice");
    }
    // Hosts are checked again because entries need not have come through ParseNodeSpec.
    if (std::string problem = HostProblem(node.host); !problem.empty()) {
      throw PublishException("node \"" + Printable(node.nodeId) + "\": host " + problem);
    }
    totalWeight += node.weight;
  }
  // Clients add the weights in 32 bits; a sum that wraps would change which nodes they keep.
  if (totalWeight > 0xFFFFFFFFull) {
    throw PublishException("the node weights add up to more than 4294967295");
  }

  // The text is parsed by the manifest reader, so a list that reader would reject is never
  // written.
  const std::string text = WriteNodeListXml(nodes);
  try {
    std::istringstream stream(text);
    boost::property_tree::ptree tree;
    ParseXmlManifest(stream, tree);
    StandardNodeListManifest().Load(tree);
  } catch (const ManifestException&) {
    throw PublishException("the node list for partner " + partnerId +
                           " would not load as a node list");
  }
  const std::filesystem::path path = NodeListPath(root, partnerId);
  std::string statement;
  if (signer) {
    // An empty package id selects the node list's sequence; it is recorded in the key's ledger
    // before signing, so it stays used even if a later step throws.
    statement = signer->SignNodeList(text, partnerId, signer->ReserveSequence(root, partnerId, ""));
  }
  // The list is written first and its statement second; both were fully made before either write.
  WriteFileAtomically(path, text);
  // signing and signer are set together, so this writes exactly when a statement was made.
  if (signing) WriteFileAtomically(ManifestSigner::SignaturePath(path), statement);
  return path;
}

}  // namespace kiv::publish
