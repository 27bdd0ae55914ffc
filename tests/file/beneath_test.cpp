// Package paths resolved beneath their folder through no link: opening, creating folders on the
// way, replacing a hard-linked file, and removing with pruning, both by openat2 and by the
// component walk used where openat2 is refused.
#include "kiv/file/posix/beneath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "file/scratch_folder.h"
#include "kiv/file/exceptions.h"
#include "kiv/file/posix/filesystem_impl.h"

namespace kiv::file::posix {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Runs each test once with openat2 and once with the component walk.
class BeneathTest : public ::testing::TestWithParam<bool> {
 protected:
  // GetParam() true selects the component walk and false openat2, as the suite's name generator
  // below spells out.
  void SetUp() override {
    ForceComponentWalkForTesting(GetParam());
    fs::create_directories(dest_);
    fs::create_directories(outside_);
  }
  // Puts the resolution back to openat2 so a forced walk does not carry into tests run after this
  // one.
  void TearDown() override { ForceComponentWalkForTesting(false); }

  // Uses lstat, so a link is identified as itself and never as its target; the identity is the
  // device and inode pair. On failure the expectation is recorded and a zeroed identity is
  // returned.
  static FileIdentity IdentityOf(const fs::path& path) {
    struct stat status = {};
    EXPECT_EQ(0, ::lstat(path.c_str(), &status));
    return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
  }

  FilesystemImpl filesystem_;
  // Declared before dest_ and outside_: members are initialized in declaration order, and both
  // paths are built from scratch_.
  ScratchFolder scratch_;
  const fs::path dest_ = scratch_ / "dest";
  const fs::path outside_ = scratch_ / "outside";
};

// Three links lead outside: one standing for a folder at the start of the path, one standing for
// the file itself, and one a level deeper.
TEST_P(BeneathTest, LinksOnTheWayOrAtTheEndAreRefusedAndNothingOutsideIsTouched) {
  scratch_.WriteFile("outside/victim.bin", "user data");
  fs::create_directory_symlink(outside_, dest_ / "data");
  fs::create_symlink(outside_ / "victim.bin", dest_ / "file.bin");
  fs::create_directories(dest_ / "deep");
  fs::create_directory_symlink(outside_, dest_ / "deep/link");
  struct Case {
    const char* path;
    OpenMode mode;
  };
  const Case kCases[] = {
      {"data/victim.bin", OpenMode::OpenOrCreate}, {"data/victim.bin", OpenMode::OpenExisting},
      {"data/new/x.bin", OpenMode::OpenOrCreate},  {"file.bin", OpenMode::OpenOrCreate},
      {"file.bin", OpenMode::OpenExisting},        {"deep/link/victim.bin", OpenMode::OpenOrCreate},
  };
  // Every mode is refused, creating or not, wherever the link sits on the path.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_THROW(filesystem_.OpenSharedFile(dest_, c.path, c.mode, false, 0, 8), BadPathException);
  }
  // Removal through a link on the way throws, unlike a link at the end, which only makes removal
  // answer false.
  for (const char* path : {"data/victim.bin", "deep/link/victim.bin"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(filesystem_.RemoveFileBeneath(dest_, path, nullptr, false), BadPathException);
  }
  // A link standing where a file was is not the file: it stays, and so does its target.
  EXPECT_FALSE(filesystem_.RemoveFileBeneath(dest_, "file.bin", nullptr, false));
  // Neither the target's content nor a folder created through the link may appear outside.
  EXPECT_EQ(ScratchFolder::ReadFile(outside_ / "victim.bin"), "user data");
  EXPECT_FALSE(fs::exists(outside_ / "new"));
  EXPECT_TRUE(fs::is_symlink(dest_ / "file.bin"));
}

TEST_P(BeneathTest, PathsThatLeaveTheFolderAreRefused) {
  // Each of these is refused even where it would resolve inside dest_: empty components, "." and a
  // trailing slash are refused just as ".." is.
  for (const char* path : {"../outside/x.bin", "a/../../x.bin", "a//b", "./a", "a/"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(filesystem_.OpenSharedFile(dest_, path, OpenMode::OpenOrCreate, false, 0, 8),
                 BadPathException);
  }
  // A refused path has created nothing, neither outside nor in the scratch root above dest_.
  EXPECT_TRUE(fs::is_empty(outside_));
  EXPECT_FALSE(fs::exists(scratch_ / "x.bin"));
}

TEST_P(BeneathTest, CreatesMissingFoldersAndOpensExistingFiles) {
  auto created = filesystem_.OpenSharedFile(dest_, "a/b/c.bin", OpenMode::OpenOrCreate, false, 0,
                                            3);
  // Allocating 4 bytes sets the size the second open reads back.
  ASSERT_TRUE(created->Allocate(4));
  EXPECT_EQ(created->Identity(), IdentityOf(dest_ / "a/b/c.bin"));
  auto again = filesystem_.OpenSharedFile(dest_, "a/b/c.bin", OpenMode::OpenExisting, false, 0, 3);
  EXPECT_EQ(again->GetSize(), 4u);
  // Both opens land on the same inode, so the second open reopened the file rather than replacing
  // it.
  EXPECT_EQ(again->Identity(), created->Identity());
  // A missing file under an existing folder is NotFound, not BadPath.
  EXPECT_THROW(filesystem_.OpenSharedFile(dest_, "a/missing.bin", OpenMode::OpenExisting, false, 0,
                                          3),
               NotFoundException);
  // OpenExisting creates no folder on the way.
  EXPECT_THROW(filesystem_.OpenSharedFile(dest_, "x/y.bin", OpenMode::OpenExisting, false, 0, 3),
               NotFoundException);
  EXPECT_FALSE(fs::exists(dest_ / "x"));
}

TEST_P(BeneathTest, AHardLinkedFileIsReplacedNotWrittenThrough) {
  scratch_.WriteFile("outside/user.bin", "12345678");
  fs::create_directories(dest_ / "d");
  fs::create_hard_link(outside_ / "user.bin", dest_ / "d/f.bin");
  // The target has a second name outside, so writing through it would change the user's file.
  auto file = filesystem_.OpenSharedFile(dest_, "d/f.bin", OpenMode::OpenOrCreate, false, 0, 7);
  // A file of its own, empty, for the download to fill.
  EXPECT_EQ(file->GetSize(), 0u);
  EXPECT_NE(file->Identity(), IdentityOf(outside_ / "user.bin"));
  ASSERT_TRUE(file->Allocate(8));
  // The position is set to the start before writing the 8 bytes.
  file->Seek(0);
  file->Write("abcdefgh", 8);
  // The outside name keeps its old bytes while the path inside holds the new ones.
  EXPECT_EQ(ScratchFolder::ReadFile(outside_ / "user.bin"), "12345678");
  EXPECT_EQ(ScratchFolder::ReadFile(dest_ / "d/f.bin"), "abcdefgh");
}

TEST_P(BeneathTest, RemovalChecksTheIdentityAndPrunesEmptiedFoldersOnly) {
  scratch_.WriteFile("dest/a/b/mine.bin", "x");
  scratch_.WriteFile("dest/a/keep.txt", "user");
  scratch_.WriteFile("dest/c/d/other.bin", "y");
  const FileIdentity mine = IdentityOf(dest_ / "a/b/mine.bin");
  const FileIdentity other = IdentityOf(dest_ / "c/d/other.bin");

  // A file that is not (any more) the one recorded stays.
  EXPECT_FALSE(filesystem_.RemoveFileBeneath(dest_, "a/b/mine.bin", &other, false));
  EXPECT_TRUE(fs::exists(dest_ / "a/b/mine.bin"));
  EXPECT_TRUE(filesystem_.RemoveFileBeneath(dest_, "a/b/mine.bin", &mine, false));
  // b held only mine.bin and is pruned; a still holds keep.txt and stays.
  EXPECT_FALSE(fs::exists(dest_ / "a/b"));
  EXPECT_TRUE(fs::exists(dest_ / "a/keep.txt"));

  // A null identity skips the check; here both c/d and c empty out and go.
  EXPECT_TRUE(filesystem_.RemoveFileBeneath(dest_, "c/d/other.bin", nullptr, false));
  EXPECT_FALSE(fs::exists(dest_ / "c"));
  // The folder itself stays, even when emptied.
  EXPECT_TRUE(fs::is_directory(dest_));
  // Removing a file that is already gone answers false rather than throwing.
  EXPECT_FALSE(filesystem_.RemoveFileBeneath(dest_, "c/d/other.bin", nullptr, false));
  // A path that runs through a regular file as if it were a folder also answers false.
  EXPECT_FALSE(filesystem_.RemoveFileBeneath(dest_, "a/keep.txt/x", nullptr, false));
}

INSTANTIATE_TEST_SUITE_P(ByResolution, BeneathTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "ComponentWalk" : "Openat2");
                         });

}  // namespace
}  // namespace kiv::file::posix
