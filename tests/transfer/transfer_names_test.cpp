// The names of the transfer states and errors, read back from their text, and the words a person
// is shown for them.
#include "kiv/transfer/transfer_names.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace kiv {
namespace {

// Every value of the byte: those that are enumerators have their own name, and each name reads
// back as its enumerator (a name missing from the reading tables would not).
TEST(TransferNamesTest, EveryEnumeratorHasANameThatReadsBack) {
  std::set<std::string> stateNames;
  std::set<std::string> errorNames;
  for (int value = 0; value < 256; ++value) {
    SCOPED_TRACE(value);
    const auto state = static_cast<TransferState>(value);
    if (const std::string name = StateName(state); name != "?") {
      EXPECT_TRUE(stateNames.insert(name).second) << name;
      EXPECT_EQ(StateFromName(name), state);
    }
    const auto error = static_cast<TransferError>(value);
    if (const std::string name = ErrorName(error); name != "?") {
      EXPECT_TRUE(errorNames.insert(name).second) << name;
      EXPECT_EQ(ErrorFromName(name), error);
    }
  }
  EXPECT_EQ(stateNames.size(), static_cast<size_t>(TransferState::Canceled) + 1);
  EXPECT_EQ(errorNames.size(), static_cast<size_t>(TransferError::Geofenced) + 1);
  for (const char* text : {"", "suspended", "Suspended ", "?"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(StateFromName(text));
    EXPECT_FALSE(ErrorFromName(text));
  }
}

// The names stay as they are written in records and logs.
TEST(TransferNamesTest, NamesAreTheEnumerators) {
  EXPECT_STREQ(StateName(TransferState::InitializingPaused), "InitializingPaused");
  EXPECT_STREQ(StateName(TransferState::Suspended), "Suspended");
  EXPECT_STREQ(ErrorName(TransferError::None), "None");
  EXPECT_STREQ(ErrorName(TransferError::InsufficientSpace), "InsufficientSpace");
  EXPECT_STREQ(ErrorName(TransferError::Geofenced), "Geofenced");
}

// Each enumerator has words of its own, in lower case and never its name.
TEST(TransferNamesTest, EveryEnumeratorHasDistinctPlainWords) {
  std::set<std::string> stateWords;
  for (int value = 0; value <= static_cast<int>(TransferState::Canceled); ++value) {
    const auto state = static_cast<TransferState>(value);
    const std::string words = DescribeState(state);
    SCOPED_TRACE(words);
    EXPECT_TRUE(stateWords.insert(words).second);
    EXPECT_NE(words, StateName(state));
    EXPECT_TRUE(std::islower(static_cast<unsigned char>(words[0])));
  }
  std::set<std::string> errorWords;
  for (int value = 0; value <= static_cast<int>(TransferError::Geofenced); ++value) {
    const auto error = static_cast<TransferError>(value);
    const std::string words = DescribeError(error);
    SCOPED_TRACE(words);
    EXPECT_TRUE(errorWords.insert(words).second);
    EXPECT_NE(words, ErrorName(error));
    EXPECT_TRUE(std::islower(static_cast<unsigned char>(words[0])));
  }
}

TEST(TransferNamesTest, StandingSaysWhetherTheErrorWaitsForARetry) {
  struct Case {
    TransferState state;
    TransferError error;
    bool retryable;
    const char* words;
  };
  const Case kCases[] = {
      {TransferState::Suspended, TransferError::None, false, "suspended"},
      // Without an error the flag means nothing.
      {TransferState::Transferring, TransferError::None, true, "downloading"},
      {TransferState::Transferring, TransferError::NetworkError, true,
       "waiting to retry: the network failed"},
      {TransferState::Transferring, TransferError::InsufficientSpace, false,
       "failed: not enough free space"},
      {TransferState::Initializing, TransferError::ContentError, false,
       "failed: a server answered with an error or unusable data"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(DescribeStanding(c.state, c.error, c.retryable), c.words);
  }
}

}  // namespace
}  // namespace kiv
