// Makes node lists from locators (the partner id).
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace kiv {

class ManifestSource;
class NodeListManifest;
class NodeStatisticsMaker;

class NodeListManifestFactory {
 public:
  // The nodes of every list loaded account into statistics of the given maker; without one they
  // have none.
  explicit NodeListManifestFactory(std::shared_ptr<const NodeStatisticsMaker> statistics)
      : statistics_(std::move(statistics)) {}
  NodeListManifestFactory(const NodeListManifestFactory&) = delete;
  NodeListManifestFactory& operator=(const NodeListManifestFactory&) = delete;
  virtual ~NodeListManifestFactory() = default;

  virtual std::shared_ptr<ManifestSource> CreateSource(const std::string& locator) = 0;
  // Reads a fresh node list from the source.
  virtual std::shared_ptr<NodeListManifest> Load(ManifestSource& source,
                                                 const std::string& locator);
  // CreateSource, then Load.
  virtual std::shared_ptr<NodeListManifest> Get(const std::string& locator);

 private:
  const std::shared_ptr<const NodeStatisticsMaker> statistics_;
};

}  // namespace kiv
