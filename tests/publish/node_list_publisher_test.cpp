// Node entries on the command line and node lists: what the command line accepts, and what the engine's node
// list reader makes of the written document.
#include "kiv/publish/node_list_publisher.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <sstream>

#include "file/scratch_folder.h"
#include "kiv/manifest/manifest_text_parser.h"
#include "kiv/manifest/node_manifest.h"
#include "kiv/manifest/standard_node_list_manifest.h"
#include "kiv/publish/publish_exception.h"

namespace kiv::publish {
namespace {

// A spec is id,host[,path[,weight]]. An empty or missing path becomes /packages/, and a given path
// gets slashes added at both ends; the weight defaults to 1. Example: "n1,cdn.example,files" gives
// path /files/ and weight 1.
TEST(NodeListPublisherTest, ParsesNodeSpecs) {
  struct Case {
    const char* spec;
    NodeEntry expected;
  };
  const Case kCases[] = {
      {"n1,127.0.0.1:18081", {"n1", "127.0.0.1:18081", "/packages/", 1}},
      {"n1,cdn.example,/files/,30", {"n1", "cdn.example", "/files/", 30}},
      {"n1,cdn.example,files", {"n1", "cdn.example", "/files/", 1}},
      {"n1,cdn.example,/a/b", {"n1", "cdn.example", "/a/b/", 1}},
      {"n1,cdn.example,,0", {"n1", "cdn.example", "/packages/", 0}},
      {"n1,[::1]:80,/,2", {"n1", "[::1]:80", "/", 2}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.spec);
    const NodeEntry node = ParseNodeSpec(c.spec);
    EXPECT_EQ(node.nodeId, c.expected.nodeId);
    EXPECT_EQ(node.host, c.expected.host);
    EXPECT_EQ(node.path, c.expected.path);
    EXPECT_EQ(node.weight, c.expected.weight);
  }
  // Refused here: a missing or empty field, port 0, a non-numeric port, a slash in the host, a
  // ".." segment, a space, a negative or non-numeric weight, a weight above 32 bits (4294967296 is
  // 2^32), and a fifth field.
  for (const char* bad : {"n1", "n1,", ",host", "n1,host:0", "n1,host:x", "n1,host/x",
                          "n1,host,/a/../b", "n1,host,/a b/", "n1,host,/p/,-1", "n1,host,/p/,x",
                          "n1,host,/p/,4294967296", "n1,host,/p/,1,extra"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseNodeSpec(bad), PublishException);
  }
}

// The XML written here is read back with the engine's own parser and loader. The second node's id
// contains XML special characters, and its weight is 0.
TEST(NodeListPublisherTest, WrittenListLoadsAsTheEngineReadsIt) {
  file::testing::ScratchFolder scratch;
  const std::vector<NodeEntry> nodes = {ParseNodeSpec("n-01,127.0.0.1:18081,,3"),
                                        ParseNodeSpec("n<2>&,127.0.0.1:18082,cdn,0"),
                                        ParseNodeSpec("n-03,127.0.0.1:18083")};
  // Publish writes nodes/<partner>.xml under the given root and returns that path.
  const auto path = NodeListPublisher().Publish(scratch.Path(), "partner-7", nodes);
  EXPECT_EQ(path, scratch / "nodes" / "partner-7.xml");

  std::istringstream text(file::testing::ScratchFolder::ReadFile(path));
  boost::property_tree::ptree tree;
  ParseXmlManifest(text, tree);
  StandardNodeListManifest list;
  list.Load(tree);
  // The weight-0 node is dropped by the reader, as for any list whose total weight is not 0.
  ASSERT_EQ(list.GetNodes().size(), 2u);
  EXPECT_EQ(list.GetNodes()[0]->GetNodeId(), "n-01");
  EXPECT_EQ(list.GetNodes()[0]->GetHost(), "127.0.0.1:18081");
  EXPECT_EQ(list.GetNodes()[0]->GetPath(), "/packages/");
  EXPECT_EQ(list.GetNodes()[0]->GetWeight(), 3u);
  EXPECT_EQ(list.GetNodes()[1]->GetNodeId(), "n-03");

  // The escaped id survives when it is kept.
  NodeListPublisher().Publish(scratch.Path(), "partner-8", {nodes[1]});
  // This list holds only the weight-0 node, so its total weight is 0 and the reader keeps it.
  std::istringstream second(
      file::testing::ScratchFolder::ReadFile(scratch / "nodes" / "partner-8.xml"));
  boost::property_tree::ptree secondTree;
  ParseXmlManifest(second, secondTree);
  StandardNodeListManifest secondList;
  secondList.Load(secondTree);
  ASSERT_EQ(secondList.GetNodes().size(), 1u);
  // The id comes back with its special characters restored exactly.
  EXPECT_EQ(secondList.GetNodes()[0]->GetNodeId(), "n<2>&");
  EXPECT_EQ(secondList.GetNodes()[0]->GetPath(), "/cdn/");
}

// Each list is refused before anything is written, which is why the nodes folder is never created.
TEST(NodeListPublisherTest, RefusesListsClientsCouldNotUse) {
  file::testing::ScratchFolder scratch;
  const NodeEntry a = ParseNodeSpec("a,127.0.0.1:1");
  NodeEntry heavy = ParseNodeSpec("b,127.0.0.1:2");
  // Adding a's weight of 1 to 0xFFFFFFFF overflows 32 bits.
  heavy.weight = 0xFFFFFFFFu;
  struct Case {
    const char* name;
    std::string partner;
    std::vector<NodeEntry> nodes;
  };
  const std::vector<Case> kCases = {
      {"no nodes", "p", {}},
      {"same id twice", "p", {a, a}},
      {"bad partner", "../p", {a}},
      {"weights wrap", "p", {a, heavy}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(NodeListPublisher().Publish(scratch.Path(), c.partner, c.nodes), PublishException);
  }
  // Not even the folder was created by any of the refused publications.
  EXPECT_FALSE(std::filesystem::exists(scratch / "nodes"));
}

}  // namespace
}  // namespace kiv::publish
