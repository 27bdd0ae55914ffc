// Placing a file by link, clone or copy: the placed bytes, what each request may do, the file
// linked being the one open (not whatever has its name since), and a target in the way.
#include "kiv/file/posix/file_clone.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "file/scratch_folder.h"
#include "kiv/file/posix/unique_fd.h"

namespace kiv::file::posix {
namespace {

using testing::ScratchFolder;

ino_t Inode(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// Over two read blocks, so that a copy that stops after the first is seen.
std::string Content(char seed) {
  std::string content;
  for (size_t i = 0; i < (5u << 20) / 2; ++i) content.push_back(static_cast<char>(seed + i % 251));
  return content;
}

TEST(FileCloneTest, PlacesTheOpenFileAndHandsOverEveryByte) {
  struct Case {
    const char* name;
    bool allowLink;
  };
  const Case kCases[] = {{"link allowed", true}, {"copy or clone", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    const std::string original = Content('a');
    const auto source = scratch.WriteFile("source", original);
    UniqueFd from(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(from.Valid());
    const ino_t opened = Inode(source);
    // The file moves and another takes its name after the open: the one placed is still the
    // file opened.
    std::filesystem::rename(source, scratch / "moved");
    scratch.WriteFile("source", Content('x'));

    const auto target = scratch / "placed";
    std::string seen;
    const FileCloneResult result =
        CloneOrLinkOrCopy(from.Get(), source, target, 0644, c.allowLink,
                          [&seen](const char* data, size_t length) { seen.append(data, length); });

    ASSERT_EQ(result.error, 0) << result.operation << " " << result.path;
    EXPECT_EQ(ScratchFolder::ReadFile(target), original);
    EXPECT_EQ(seen, original);
    if (c.allowLink) {
      EXPECT_EQ(result.placing, FilePlacing::Linked);
      EXPECT_EQ(Inode(target), opened);
    } else {
      EXPECT_NE(result.placing, FilePlacing::Linked);
      EXPECT_NE(Inode(target), opened);
    }
  }
}

TEST(FileCloneTest, ATargetInTheWayIsACreateError) {
  for (const bool allowLink : {true, false}) {
    SCOPED_TRACE(allowLink ? "link allowed" : "copy or clone");
    ScratchFolder scratch;
    const auto source = scratch.WriteFile("source", "new bytes");
    const auto target = scratch.WriteFile("placed", "kept");
    UniqueFd from(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(from.Valid());
    bool called = false;
    const FileCloneResult result =
        CloneOrLinkOrCopy(from.Get(), source, target, 0644, allowLink,
                          [&called](const char*, size_t) { called = true; });
    EXPECT_EQ(result.error, EEXIST);
    EXPECT_STREQ(result.operation, "create");
    EXPECT_EQ(result.path, target);
    EXPECT_FALSE(called);
    EXPECT_EQ(ScratchFolder::ReadFile(target), "kept");
  }
}

}  // namespace
}  // namespace kiv::file::posix
