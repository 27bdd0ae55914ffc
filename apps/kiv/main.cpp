// kiv: the command-line client of the download engine, and the publisher of packages and node
// lists for static HTTP servers.
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "kiv/publish/publish_exception.h"

namespace {

using kiv::cli::Command;
using kiv::cli::CommandLine;

int RunPublish(const CommandLine& line) {
  const kiv::publish::PublishedPackage published =
      kiv::publish::PackagePublisher().Publish(line.publish);
  if (!line.engine.quiet) {
    uint64_t bytes = 0;
    for (const auto& file : published.description.files) bytes += file.size;
    std::cout << "published " << published.description.id << " version "
              << published.description.versionId << ": " << published.description.files.size()
              << " files, " << bytes << " bytes\n"
              << "  manifest " << published.manifestPath.string() << "\n"
              << "  files    " << published.filesFolder.string() << "\n";
  }
  return 0;
}

int RunPublishNodes(const CommandLine& line) {
  const auto path =
      kiv::publish::NodeListPublisher().Publish(line.nodesRoot, line.nodesPartnerId, line.nodes);
  if (!line.engine.quiet) {
    std::cout << "published " << line.nodes.size() << " nodes for " << line.nodesPartnerId << ": "
              << path.string() << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  CommandLine line;
  try {
    line = kiv::cli::ParseCommandLine(arguments);
  } catch (const kiv::cli::UsageError& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
  if (line.help) {
    std::cout << kiv::cli::UsageText(line.command);
    return 0;
  }
  const std::string name = kiv::cli::CommandName(line.command);
  try {
    switch (line.command) {
      case Command::Version:
        std::cout << "kiv " << KIV_VERSION << "\n";
        return 0;
      case Command::Publish:
        return RunPublish(line);
      case Command::PublishNodes:
        return RunPublishNodes(line);
      case Command::Get:
      case Command::Verify:
      case Command::Transfers:
      case Command::Resume:
      case Command::Cancel:
        // The engine commands join once the transfer pipeline is built into this program.
        std::cerr << "kiv " << name << ": not available in this build\n";
        return 1;
      case Command::None:
        break;
    }
  } catch (const kiv::publish::PublishException& e) {
    std::cerr << "kiv " << name << ": " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "kiv " << name << ": unexpected failure: " << e.what() << "\n";
    return 1;
  }
  std::cerr << kiv::cli::UsageText(Command::None);
  return 2;
}
