// The --json line writer: strings every JSON reader accepts, whatever bytes a path holds.
#include "json_line.h"

#include <gtest/gtest.h>

namespace kiv::cli {
namespace {

TEST(JsonLineTest, StringsAreEscapedAndStrayBytesReplaced) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case kCases[] = {
      {"plain", "\"plain\""},
      {"a \"quoted\" \\ path", "\"a \\\"quoted\\\" \\\\ path\""},
      {"line\nbreak\ttab\x01", "\"line\\nbreak\\ttab\\u0001\""},
      {"Fran\xC3\xA7" "ais \xE2\x82\xAC", "\"Fran\xC3\xA7" "ais \xE2\x82\xAC\""},  // UTF-8 kept
      {"bad\xFF" "byte", "\"bad\\ufffdbyte\""},             // not UTF-8 at all
      {"cut\xC3", "\"cut\\ufffd\""},                        // a sequence cut short
      {"over\xC0\xAF", "\"over\\ufffd\\ufffd\""},           // an overlong '/'
      {"sur\xED\xA0\x80", "\"sur\\ufffd\\ufffd\\ufffd\""},  // a UTF-16 surrogate
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(JsonString(c.text), c.json);
  }
}

TEST(JsonLineTest, ALineHasItsSchemaCommandAndTypeFirst) {
  JsonLine line("get", "result");
  line.Str("id", "x").UInt("bytes", 18446744073709551615ull).Int("delta", -3).Bool("ok", false);
  line.Null("left").Strs("list", {"a", "b"}).Num("seconds", 1.5);
  EXPECT_TRUE(line.Has("bytes"));
  EXPECT_FALSE(line.Has("missing"));
  EXPECT_EQ(line.Text(),
            "{\"schema\":1,\"command\":\"get\",\"type\":\"result\",\"id\":\"x\","
            "\"bytes\":18446744073709551615,\"delta\":-3,\"ok\":false,\"left\":null,"
            "\"list\":[\"a\",\"b\"],\"seconds\":1.500}");
  EXPECT_EQ(JsonArray({}), "[]");
  EXPECT_EQ(JsonArray({"1", "{\"a\":\"b\"}"}), "[1,{\"a\":\"b\"}]");
}

}  // namespace
}  // namespace kiv::cli
