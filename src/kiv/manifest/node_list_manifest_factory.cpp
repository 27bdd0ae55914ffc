// Loading node lists through a source.
#include "kiv/manifest/node_list_manifest_factory.h"

#include "kiv/manifest/manifest_source.h"
#include "kiv/manifest/standard_node_list_manifest.h"

namespace kiv {

std::shared_ptr<NodeListManifest> NodeListManifestFactory::Load(ManifestSource& source,
                                                                const std::string& locator) {
  // Each list is built around the factory's statistics maker, which may be null; the nodes it
  // reads then carry no statistics.
  auto manifest = std::make_shared<StandardNodeListManifest>(statistics_);
  source.Read(locator, *manifest);
  return manifest;
}

std::shared_ptr<NodeListManifest> NodeListManifestFactory::Get(const std::string& locator) {
  // The virtual CreateSource picks the source, and the shared pointer keeps it alive until Load
  // has read from it.
  const auto source = CreateSource(locator);
  return Load(*source, locator);
}

}  // namespace kiv
