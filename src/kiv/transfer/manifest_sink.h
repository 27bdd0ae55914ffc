// Where manifest text goes: a tree is formatted into text and the text committed under a key.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <iosfwd>
#include <string>

namespace kiv {

class OutputManifest;

class ManifestSink {
 public:
  virtual ~ManifestSink() = default;

  virtual void Format(const boost::property_tree::ptree& tree, std::ostream& output) = 0;
  virtual void Commit(std::stringstream& input, const std::string& key) = 0;

  // Save, Format, then Commit. Raises the ManifestException family.
  void Write(const std::string& key, const OutputManifest& manifest);
};

}  // namespace kiv
