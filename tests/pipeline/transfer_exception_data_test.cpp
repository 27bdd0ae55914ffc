// Exception details of transfer works: how file errors are classified and how the details
// describe themselves for the work log.
#include "kiv/pipeline/transfer_exception_data.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <functional>
#include <new>
#include <stdexcept>

#include "kiv/file/exceptions.h"
#include "kiv/pipeline/transfer_file_exception_data.h"

namespace kiv {
namespace {

// Throws the given value and returns what was caught, so each case hands the classifier the same
// kind of pointer a catch (...) block produces. E is taken by value, so the thrown object has
// exactly the type E.
template <class E>
std::exception_ptr Captured(E exception) {
  try {
    // The static type E is thrown, so a plain value such as 42 is thrown as an int; that is how
    // the last case reaches the classifier with no std::exception base at all.
    throw exception;
  } catch (...) {
    // Every kind is captured, std::exception or not.
    return std::current_exception();
  }
}

// Each row pairs a captured exception with the transfer error and retry flag it must give. Both
// the data object and the status built by MakeFileExceptionStatus are checked, so the two routes
// must agree.
TEST(TransferFileExceptionDataTest, ClassifiesByExceptionKind) {
  struct Case {
    const char* name;
    std::exception_ptr exception;
    TransferError error;
    bool retryable;
  };
  const Case kCases[] = {
      {"bad path", Captured(file::BadPathException("p")), TransferError::FileAccessError, false},
      {"not found", Captured(file::NotFoundException()), TransferError::FileAccessError, false},
      {"in use", Captured(file::InUseException()), TransferError::FileAccessError, true},
      {"inaccessible", Captured(file::InaccessibleException()), TransferError::FileAccessError,
       true},
      {"disk full", Captured(file::InsufficientSpaceException()), TransferError::InsufficientSpace,
       true},
      {"out of bounds", Captured(file::OutOfBoundsException()), TransferError::InternalError,
       false},
      {"lost page", Captured(file::InvalidMapException()), TransferError::WriteError, false},
      {"other file error", Captured(file::UnknownException()), TransferError::WriteError, false},
      {"allocation", Captured(std::bad_alloc()), TransferError::OutOfMemory, false},
      {"logic error", Captured(std::logic_error("x")), TransferError::InternalError, false},
      {"not an exception class", Captured(42), TransferError::InternalError, false},
  };
  for (const auto& c : kCases) {
    // Names the failing row in assertion output, since all rows share the same expectations.
    SCOPED_TRACE(c.name);
    TransferFileExceptionData data(c.exception);
    EXPECT_EQ(data.ToTransferError(), c.error);
    EXPECT_EQ(data.IsRetryable(), c.retryable);
    const WorkStatus status = MakeFileExceptionStatus(c.exception);
    // The status result follows only the retry flag: retryable rows give RetryableError and all
    // others give FatalError, whatever the transfer error is.
    EXPECT_EQ(status.result, c.retryable ? WorkResult::RetryableError : WorkResult::FatalError);
    // The status holds its details through a base pointer. ASSERT stops this row when the cast
    // gives null, before it is dereferenced.
    auto carried = std::dynamic_pointer_cast<TransferStatusData>(status.data);
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->ToTransferError(), c.error);
  }
}

TEST(TransferExceptionDataTest, DescribesValueThenException) {
  auto data =
      MakeTransferExceptionData(Captured(std::runtime_error("boom")), TransferError::NetworkError);
  EXPECT_EQ(data->ToTransferError(), TransferError::NetworkError);
  // The string joins a fixed word, the transfer error as a number and the exception's type name
  // with bars. The tree below shows the same number under transferError.
  EXPECT_EQ(data->ToString(), "error|2|std::runtime_error");
  boost::property_tree::ptree tree;
  data->Describe(tree);
  // There must be exactly three entries, and the first two must come in this order, so the
  // iterator is walked rather than looking up by key. "what" is only looked up by key, so its
  // position is not fixed.
  ASSERT_EQ(tree.size(), 3u);
  auto it = tree.begin();
  EXPECT_EQ(it->first, "transferError");
  EXPECT_EQ(it->second.data(), "2");
  ++it;
  EXPECT_EQ(it->first, "exception");
  EXPECT_EQ(it->second.data(), "std::runtime_error");
  EXPECT_EQ(tree.get<std::string>("what"), "boom");

  TransferFileExceptionData file(Captured(file::InsufficientSpaceException("disk")));
  // A kiv file exception's type name comes fully qualified with its namespaces, next to the number
  // paired with InsufficientSpaceException.
  EXPECT_EQ(file.ToString(), "error|4|kiv::file::InsufficientSpaceException");
}

}  // namespace
}  // namespace kiv
