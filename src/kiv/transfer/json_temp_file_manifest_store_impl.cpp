// JSON records: reading any JSON object, writing the compact record form.
#include "kiv/transfer/json_temp_file_manifest_store_impl.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <iterator>
#include <sstream>

#include "kiv/manifest/manifest_exceptions.h"
#include "kiv/transfer/record_json.h"

namespace kiv {

void JsonTempFileManifestStoreImpl::Parse(std::istream& input, boost::property_tree::ptree& tree) {
  const std::string text{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
  // The text must be UTF-8, as written; EscapeRecordString checks it.
  EscapeRecordString(text);
  std::istringstream stream(text);
  boost::property_tree::ptree parsed;
  try {
    boost::property_tree::read_json(stream, parsed);
  } catch (const std::exception& e) {
    throw ManifestParseException(e.what());
  }
  // A record is an object; the reader also accepts a top-level array.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || text[first] != '{') {
    throw ManifestParseException("record is not a JSON object");
  }
  tree = std::move(parsed);
}

void JsonTempFileManifestStoreImpl::Format(const boost::property_tree::ptree& tree,
                                           std::ostream& output) {
  const std::string text = WriteRecordJson(tree);
  output << text;
  if (!output) throw ManifestParseException("write error");
}

}  // namespace kiv
