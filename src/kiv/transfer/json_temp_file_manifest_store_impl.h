// The record store back end of JSON records named after their key ("<key>.json").
#pragma once

#include "kiv/transfer/temp_file_manifest_store_impl.h"

namespace kiv {

class JsonTempFileManifestStoreImpl : public TempFileManifestStoreImpl {
 public:
  using TempFileManifestStoreImpl::TempFileManifestStoreImpl;

  // Any JSON object (UTF-8); ManifestParseException otherwise.
  void Parse(std::istream& input, boost::property_tree::ptree& tree) override;
  // The compact record form followed by a line feed (see record_json.h).
  void Format(const boost::property_tree::ptree& tree, std::ostream& output) override;
  std::string FileName(const std::string& key) override { return key + kSuffix; }
  std::optional<std::string> KeyOf(const std::string& fileName) override;

  // The suffix of record files; the records folder also holds the transfers' journals and
  // sidecars under the same key.
  static constexpr const char* kSuffix = ".json";
};

}  // namespace kiv
