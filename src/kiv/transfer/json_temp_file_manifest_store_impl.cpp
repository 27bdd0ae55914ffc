// JSON records: reading any JSON object, writing the compact record form.
#include "kiv/transfer/json_temp_file_manifest_store_impl.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstring>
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
  } catch (const boost::property_tree::json_parser_error& e) {
    // The parser's own text names "<unspecified file>"; the line and the problem say more.
    throw ManifestParseException("not valid JSON (line " + std::to_string(e.line()) + ": " +
                                 e.message() + ")");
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

std::optional<std::string> JsonTempFileManifestStoreImpl::KeyOf(const std::string& fileName) {
  const size_t suffix = std::strlen(kSuffix);
  if (fileName.size() <= suffix || fileName.compare(fileName.size() - suffix, suffix, kSuffix) != 0)
    return std::nullopt;
  std::string key = fileName.substr(0, fileName.size() - suffix);
  // Hidden names are the store's temporary files, never records.
  if (key[0] == '.') return std::nullopt;
  return key;
}

}  // namespace kiv
