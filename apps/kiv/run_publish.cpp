// kiv publish and kiv publish-nodes: a folder made a servable package, and a node list.
#include "commands.h"
#include "kiv/publish/manifest_signer.h"

namespace kiv::cli {

namespace {

// Turns paths into strings for the JSON result, keeping their order.
std::vector<std::string> PathTexts(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> texts;
  for (const auto& path : paths) texts.push_back(path.string());
  return texts;
}

}  // namespace

// Publishes the folder described by line.publish, then summarises the manifest's file list. For
// example, two files of 10 and 20 bytes report "2 files, 30 bytes".
int RunPublish(const CommandLine& line, Output& output) {
  const publish::PublishedPackage published = publish::PackagePublisher().Publish(line.publish);
  uint64_t bytes = 0;
  // Summed in uint64_t from each file's recorded size, not from the files on disk.
  for (const auto& file : published.description.files) bytes += file.size;
  const uint64_t files = published.description.files.size();
  std::string text = "published " + published.description.id + " version " +
                     published.description.versionId + ": " + Count(files, "file", "files") +
                     ", " + Count(bytes, "byte", "bytes") + "\n" + "  manifest " +
                     published.manifestPath.string() + "\n" + "  files    " +
                     published.filesFolder.string() + "\n";
  // Each signed statement the publisher returns gets its own line, in the order given.
  for (const auto& statement : published.statements) {
    text += "  signed   " + statement.string() + "\n";
  }
  output.Print(text);
  output.Result()
      .Str("package", published.description.id)
      .Str("version", published.description.versionId)
      .UInt("files", files)
      .UInt("bytes", bytes)
      .Str("manifest", published.manifestPath.string())
      .Str("filesFolder", published.filesFolder.string())
      .Strs("signed", PathTexts(published.statements));
  return 0;
}

// Writes the node list for one partner. line.signing is optional and is passed through as is.
int RunPublishNodes(const CommandLine& line, Output& output) {
  const auto path = publish::NodeListPublisher().Publish(line.nodesRoot, line.nodesPartnerId,
                                                         line.nodes, line.signing);
  std::string text = "published " + Count(line.nodes.size(), "node", "nodes") + " for " +
                     line.nodesPartnerId + ": " + path.string() + "\n";
  std::vector<std::string> signedPaths;
  // When signing was requested, the signature's path is derived from the list's path through
  // SignaturePath and reported; its existence is not checked here.
  if (line.signing) {
    signedPaths.push_back(publish::ManifestSigner::SignaturePath(path).string());
    text += "  signed   " + signedPaths.back() + "\n";
  }
  output.Print(text);
  output.Result()
      .Str("partner", line.nodesPartnerId)
      .UInt("nodes", line.nodes.size())
      .Str("nodeList", path.string())
      .Strs("signed", signedPaths);
  return 0;
}

}  // namespace kiv::cli
