// Chunk URLs, the request a chunk sends, and the rotation of candidate nodes.
#include "kiv/pipeline/optimized_request_params.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "kiv/http/request.h"
#include "kiv/manifest/standard_node_manifest.h"
#include "kiv/optimizer/node_statistics.h"
#include "kiv/pipeline/transfer_shared_file_data.h"
#include "kiv/pipeline/transfer_shared_map_data.h"
#include "pipeline/chunk_pipeline_harness.h"

namespace kiv::pipeline_test {
namespace {

// Builds a node manifest for one host and base path with its own fresh statistics; the id "n" and
// the 1 are the same for every node made here.
std::shared_ptr<NodeManifest> Node(const std::string& host, const std::string& path) {
  return std::make_shared<StandardNodeManifest>("n", host, path, 1,
                                                std::make_shared<NodeStatistics>());
}

// Gives params for the chunk of bytes 1024 to 2047 of a 3000-byte file, with no node list and no
// selected node, so a test must set selectedNode before ToUrl can succeed.
OptimizedRequestParams ParamsFor(const std::string& filePath, const std::string& partner = "P1",
                                 const std::string& package = "42",
                                 const std::string& version = "7") {
  TransferParams params;
  params.partnerId = partner;
  params.packageId = package;
  params.versionId = version;
  auto fileData = std::make_shared<TransferSharedFileData>(filePath, 3000);
  auto chunk = std::make_shared<TransferSharedMapData>(fileData, 1024, 2047, 0, nullptr);
  return OptimizedRequestParams(nullptr, params, chunk);
}

TEST(OptimizedRequestParamsTest, ToUrlResolvesEachPartAndEscapesThePath) {
  struct Case {
    const char* name;
    std::string host, nodePath, partner, package, version, file, url;
  };
  // Each expected URL joins host, node path, partner, package, version and file, then resolves dot
  // segments and percent-escapes the rest; for example "x/../map.bin" under "/packages/" ends as
  // ".../7/map.bin", and a package of ".." also removes the partner segment before it, leaving
  // "/packages/7/map.bin".
  const Case cases[] = {
      {"plain", "h", "/packages/", "P1", "42", "7", "data/map.bin",
       "http://h/packages/P1/42/7/data/map.bin"},
      {"port and leading slashes", "127.0.0.1:8080", "/p/", "P1", "42", "7", "//a.bin",
       "http://127.0.0.1:8080/p/P1/42/7/a.bin"},
      {"backslash is a character, not a separator", "h", "/", "P1", "42", "7", "dir\\map.bin",
       "http://h/P1/42/7/dir%5Cmap.bin"},
      {"space, quote and braces", "h", "/", "P1", "42", "7", "a b\"{c}.bin",
       "http://h/P1/42/7/a%20b%22%7Bc%7D.bin"},
      {"question mark and hash stay in the path", "h", "/", "P1", "42", "7", "a?b#c",
       "http://h/P1/42/7/a%3Fb%23c"},
      {"dot segments in the file path", "h", "/packages/", "P1", "42", "7", "x/../map.bin",
       "http://h/packages/P1/42/7/map.bin"},
      {"two dots as an identifier", "h", "/packages/", "P1", "..", "7", "map.bin",
       "http://h/packages/7/map.bin"},
      {"escapes are decoded first", "h", "/", "P1", "42", "7", "%41.bin", "http://h/P1/42/7/A.bin"},
      {"bytes above 0x7f", "h", "/", "P1", "42", "7", "\xc3\xa9.bin",
       "http://h/P1/42/7/%C3%A9.bin"},
  };
  for (const Case& c : cases) {
    // Labels any failing expectation with the case name, so the loop shows which case broke.
    SCOPED_TRACE(c.name);
    OptimizedRequestParams params = ParamsFor(c.file, c.partner, c.package, c.version);
    params.selectedNode = Node(c.host, c.nodePath);
    EXPECT_EQ(c.url, params.ToUrl());
  }
}

TEST(OptimizedRequestParamsTest, ToUrlRefusesMissingPartsAndMalformedEscapes) {
  OptimizedRequestParams params = ParamsFor("map.bin");
  // The first throw comes from the missing selected node; the second comes from the missing chunk
  // once a node is set.
  EXPECT_THROW(params.ToUrl(), std::invalid_argument);
  params.selectedNode = Node("h", "/");
  params.chunk = nullptr;
  EXPECT_THROW(params.ToUrl(), std::invalid_argument);
  // A '%' followed by ".b" instead of two hex digits is a malformed escape, which surfaces as a
  // Poco syntax error rather than as invalid_argument.
  OptimizedRequestParams bad = ParamsFor("100%.bin");
  bad.selectedNode = Node("h", "/");
  EXPECT_THROW(bad.ToUrl(), Poco::SyntaxException);
}

TEST(OptimizedRequestParamsTest, ToRequestParamsAsksForExactlyTheChunk) {
  OptimizedRequestParams params = ParamsFor("map.bin");
  params.selectedNode = Node("h", "/");
  params.connectTimeout = 3;
  params.timeout = 877;
  params.lowSpeedLimit = 1194;
  params.lowSpeedTime = 5;
  // The writer is only compared by address and never called, so any pointer value serves.
  http::WriteCallback* writer = reinterpret_cast<http::WriteCallback*>(0x10);

  const http::RequestParams request = params.ToRequestParams(writer);

  EXPECT_EQ("http://h/P1/42/7/map.bin", request.url);
  EXPECT_EQ(writer, request.writer);
  // The range is inclusive at both ends: 1024 to 2047 is 1024 bytes, as the chunk was made in
  // ParamsFor.
  EXPECT_EQ(1024, request.rangeLower);
  EXPECT_EQ(2047, request.rangeUpper);
  EXPECT_TRUE(request.HasRange());
  EXPECT_EQ(3, request.connectTimeout);
  EXPECT_EQ(877, request.timeout);
  EXPECT_EQ(1194, request.lowSpeedLimit);
  EXPECT_EQ(5, request.lowSpeedTime);
  EXPECT_EQ(http::RequestParams::kGet, request.method);
  EXPECT_TRUE(request.body.empty());
  EXPECT_EQ(std::string(kiv::UserAgent), request.userAgent);
}

// A params object built from a node list starts with every node as a candidate; each
// RemoveSelectedNode drops only the selected node and keeps the rest in their order.
TEST(OptimizedRequestParamsTest, RemovingTheSelectedNodeRotatesAndRefills) {
  auto list = std::make_shared<TestNodeList>(std::vector<std::string>{"a", "b", "c"});
  const NodeManifestList& nodes = list->GetNodes();
  OptimizedRequestParams params(list, TransferParams(), nullptr);
  ASSERT_EQ(nodes, params.candidates);

  // Removing the middle node checks that order survives a removal that is neither first nor last.
  params.selectedNode = nodes[1];
  params.RemoveSelectedNode();
  EXPECT_EQ((NodeManifestList{nodes[0], nodes[2]}), params.candidates);
  params.selectedNode = nodes[0];
  params.RemoveSelectedNode();
  EXPECT_EQ((NodeManifestList{nodes[2]}), params.candidates);
  params.selectedNode = nodes[2];
  params.RemoveSelectedNode();
  // Every node was tried: the next cycle offers all of them again, in list order.
  EXPECT_EQ(nodes, params.candidates);
}

}  // namespace
}  // namespace kiv::pipeline_test
