// Statuses and status details: how they describe themselves for the work log.
#include "kiv/work/work_status.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kiv/work/work_error_data.h"
#include "kiv/work/work_exception_data.h"
#include "work_test_support.h"

// The compact JSON writer alone (the full json_parser header drags in deprecated Bind); its
// error type must come first.
// clang-format off
#include <boost/property_tree/json_parser/error.hpp>
#include <boost/property_tree/json_parser/detail/write.hpp>
// clang-format on

namespace kiv {
namespace {

using boost::property_tree::ptree;

// Compact JSON of a tree, to compare whole descriptions at once.
std::string Json(const ptree& tree) {
  // write_json_internal with pretty set to false puts the whole tree on one line with no spaces;
  // the empty string is the file name it would give in its error reports.
  std::ostringstream out;
  boost::property_tree::json_parser::write_json_internal(out, tree, "", false);
  std::string text = out.str();
  // The writer ends its output with a newline, so dropping it lets each expected string stay a
  // single literal. The empty check keeps back() off an empty string.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Throws a copy of e and catches it with catch (...), so current_exception holds an object of the
// exact type Exception, which can be a type like Thrown or int that does not derive from
// std::exception.
template <class Exception>
std::shared_ptr<WorkExceptionData> Captured(Exception e) {
  try {
    throw e;
  } catch (...) {
    // Every kind is captured, std::exception or not.
    return std::make_shared<WorkExceptionData>(std::current_exception());
  }
}

// Not derived from std::exception, so its description falls back to "Unknown exception type" with
// no what key.
struct Thrown {};

// The expected JSON gives result as its numeric value in a string (Success "0", RetryableError
// "3", FatalError "4"), gives retry as a string too, and adds a data object only when the status
// carries data.
TEST(WorkStatusTest, DescribesResultRetryAndData) {
  struct Case {
    const char* name;
    WorkStatus status;
    bool retry;
    std::string json;
  };
  // The last case expects the same std::logic_error name and message that Rethrow throws for a
  // null pointer in DataSummariesAndRethrow.
  const Case kCases[] = {
      {"success without data", WorkStatus(WorkResult::Success), false,
       R"({"result":"0","retry":"false"})"},
      {"default is undecided fatal", WorkStatus(), false, R"({"result":"4","retry":"false"})"},
      {"retrying error", WorkStatus(WorkResult::RetryableError), true,
       R"({"result":"3","retry":"true"})"},
      {"error message", test::Status(WorkResult::FatalError, "disk full"), false,
       R"({"result":"4","retry":"false","data":{"errorMessage":"disk full"}})"},
      {"standard exception", WorkStatus(WorkResult::FatalError, Captured(std::runtime_error("x"))),
       false,
       R"({"result":"4","retry":"false","data":{"exception":"std::runtime_error","what":"x"}})"},
      {"other exception", WorkStatus(WorkResult::FatalError, Captured(Thrown{})), false,
       R"({"result":"4","retry":"false","data":{"exception":"Unknown exception type"}})"},
      {"empty exception pointer",
       WorkStatus(WorkResult::FatalError, std::make_shared<WorkExceptionData>(nullptr)), false,
       R"({"result":"4","retry":"false","data":{"exception":"std::logic_error",)"
       R"("what":"WorkExceptionData::Rethrow called with no exception_ptr"}})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // kCases is const, so each case is copied before retry is set. Setting retry after
    // construction means the case's value overrides whatever the constructor chose.
    WorkStatus status = c.status;
    status.retry = c.retry;
    ptree tree;
    status.Describe(tree);
    EXPECT_EQ(Json(tree), c.json);
  }
}

// A copied status points at the same data object rather than a duplicate of it. A freshly
// constructed status starts with retry false.
TEST(WorkStatusTest, CopiesShareTheirData) {
  WorkStatus original = test::Status(WorkResult::Failure, "bad chunk");
  original.retry = true;
  const WorkStatus copy = original;
  EXPECT_EQ(copy.result, WorkResult::Failure);
  EXPECT_TRUE(copy.retry);
  EXPECT_EQ(copy.data.get(), original.data.get());
  EXPECT_FALSE(WorkStatus(WorkResult::Success).retry);
}

// The exception summary is only the type name ("std::out_of_range", not "r"). An int falls back to
// the generic text.
TEST(WorkStatusTest, DataSummariesAndRethrow) {
  EXPECT_EQ(WorkErrorData("checksum mismatch").ToString(), "checksum mismatch");
  EXPECT_EQ(Captured(std::out_of_range("r"))->ToString(), "std::out_of_range");
  EXPECT_EQ(Captured(42)->ToString(), "Unknown exception type");
  EXPECT_THROW(Captured(std::out_of_range("r"))->Rethrow(), std::out_of_range);
  // try/catch instead of EXPECT_THROW so the message can be checked as well. ADD_FAILURE fires
  // only if Rethrow returns normally.
  try {
    WorkExceptionData(nullptr).Rethrow();
    ADD_FAILURE() << "Rethrow returned";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "WorkExceptionData::Rethrow called with no exception_ptr");
  }
}

// Data that combines two kinds still contains one WorkStatusData and is reachable as either.
struct CodeData : public virtual WorkStatusData {
  void Describe(ptree& tree) const override { tree.put("code", "7"); }
};
// The conversion of make_shared<CodedErrorData> to shared_ptr<WorkStatusData> on the line that
// builds data compiles only if WorkStatusData is a single unambiguous base, which is what this
// test relies on.
struct CodedErrorData : public CodeData, public WorkErrorData {
  CodedErrorData() : WorkErrorData("coded") {}
  // Both bases write into the same tree, so "code" comes before "errorMessage" inside data.
  void Describe(ptree& tree) const override {
    CodeData::Describe(tree);
    WorkErrorData::Describe(tree);
  }
  std::string ToString() const override { return WorkErrorData::ToString(); }
};

TEST(WorkStatusTest, CombinedDataHasOneBase) {
  std::shared_ptr<WorkStatusData> data = std::make_shared<CodedErrorData>();
  ASSERT_NE(std::dynamic_pointer_cast<WorkErrorData>(data), nullptr);
  ASSERT_NE(std::dynamic_pointer_cast<CodeData>(data), nullptr);
  ptree tree;
  // RetryableError with retry left false gives "3" and "false"; the combined data appears as one
  // nested object.
  WorkStatus(WorkResult::RetryableError, data).Describe(tree);
  EXPECT_EQ(Json(tree),
            R"({"result":"3","retry":"false","data":{"code":"7","errorMessage":"coded"}})");
}

}  // namespace
}  // namespace kiv
