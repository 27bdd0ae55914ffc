// The write path of a record store.
#include "kiv/transfer/manifest_sink.h"

#include <boost/property_tree/ptree.hpp>
#include <sstream>

#include "kiv/manifest/output_manifest.h"

namespace kiv {

void ManifestSink::Write(const std::string& key, const OutputManifest& manifest) {
  boost::property_tree::ptree tree;
  manifest.Save(tree);
  std::stringstream text;
  Format(tree, text);
  Commit(text, key);
}

}  // namespace kiv
