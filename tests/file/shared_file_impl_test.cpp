// Shared files on real files: open modes, ranges, allocation, the execute ban, maps.
#include "kiv/file/posix/shared_file_impl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "file/private_tmpfs.h"
#include "file/scratch_folder.h"
#include "kiv/file/exceptions.h"
#include "kiv/file/memory_mapped_data.h"
#include "kiv/file/posix/filesystem_impl.h"

namespace kiv::file::posix {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Passed as the range's last byte, this leaves the range unbounded above. The final MapAll case
// expects std::bad_alloc for such a range.
constexpr uint64_t kEnd = UINT64_MAX;

// Each test gets its own FilesystemImpl and a fresh scratch folder. Open always passes true as the
// fourth argument, which the context test below shows attaches the filesystem's operation context
// for that folder.
class SharedFileImplTest : public ::testing::Test {
 protected:
  // first and last bound, inclusively, the bytes the file may touch. The defaults leave the range
  // 0 to kEnd.
  std::shared_ptr<SharedFile> Open(const std::string& name, OpenMode mode, uint64_t first = 0,
                                   uint64_t last = kEnd) {
    return filesystem_.OpenSharedFile(scratch_.Path(), name, mode, true, first, last);
  }

  FilesystemImpl filesystem_;
  ScratchFolder scratch_;
};

TEST_F(SharedFileImplTest, OpenModesCreateOpenOrRefuse) {
  enum Outcome { kOpened, kInUse, kNotFound, kBadPath };
  struct Case {
    const char* name;
    OpenMode mode;
    const char* file;
    bool existsBefore;
    Outcome outcome;
  };
  // A value outside the named modes, to pin down what an unlisted mode does: the cases expect it
  // to create the file but none of its folders.
  const OpenMode kOther = static_cast<OpenMode>(7);
  const Case kCases[] = {
      {"open-or-create makes the file and its folders", OpenMode::OpenOrCreate, "a/b/new.bin",
       false, kOpened},
      {"open-or-create keeps an existing file", OpenMode::OpenOrCreate, "old.bin", true, kOpened},
      {"create-new makes the file and its folders", OpenMode::CreateNew, "c/new.bin", false,
       kOpened},
      {"create-new refuses an existing file", OpenMode::CreateNew, "old.bin", true, kInUse},
      {"open-existing opens", OpenMode::OpenExisting, "old.bin", true, kOpened},
      {"open-existing refuses a missing file", OpenMode::OpenExisting, "new.bin", false, kNotFound},
      {"open-existing creates no folders", OpenMode::OpenExisting, "d/new.bin", false, kNotFound},
      {"another mode creates the file", kOther, "new.bin", false, kOpened},
      {"another mode creates no folders", kOther, "e/new.bin", false, kNotFound},
      {"a folder is not a shared file", OpenMode::OpenOrCreate, "folder", true, kBadPath},
  };
  // Each case gets a scratch folder of its own, so files made by earlier cases cannot change its
  // outcome.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    // "folder" is the one name made as a directory. Every other existing file holds the 11 bytes
    // of "old content", which the size check below expects.
    if (c.existsBefore) {
      if (std::string(c.file) == "folder") {
        fs::create_directory(scratch / c.file);
      } else {
        scratch.WriteFile(c.file, "old content");
      }
    }
    // Opened without the operation context (false) and with the range starting at byte 3. This is
    // why a freshly opened file reports Tell 3 rather than 0.
    auto open = [&] {
      return filesystem_.OpenSharedFile(scratch.Path(), c.file, c.mode, false, 3, kEnd);
    };
    switch (c.outcome) {
      case kOpened: {
        auto file = open();
        EXPECT_EQ(3u, file->Tell());
        EXPECT_EQ(c.existsBefore ? 11u : 0u, file->GetSize());
        EXPECT_TRUE(fs::is_regular_file(scratch / c.file));
        // No context was asked for, so none is attached.
        EXPECT_EQ(nullptr, file->Context());
        break;
      }
      case kInUse:
        EXPECT_THROW(open(), InUseException);
        break;
      case kNotFound:
        EXPECT_THROW(open(), NotFoundException);
        // A refused open leaves nothing behind, not even the folders named in the path.
        EXPECT_FALSE(fs::exists(scratch / c.file));
        break;
      case kBadPath:
        EXPECT_THROW(open(), BadPathException);
        break;
    }
  }
  // The folder itself must exist, whatever the mode.
  EXPECT_THROW(filesystem_.OpenSharedFile(scratch_ / "missing", "x.bin", OpenMode::OpenOrCreate,
                                          true, 0, kEnd),
               NotFoundException);
}

TEST_F(SharedFileImplTest, OpenedWithTheOperationContextSharesTheFilesystemLock) {
  auto file = Open("f.bin", OpenMode::OpenOrCreate);
  // The file's context compares equal to the one GetOperationContext answers for the same folder.
  EXPECT_EQ(filesystem_.GetOperationContext(scratch_.Path()), file->Context());
}

TEST_F(SharedFileImplTest, WritesAndReadsStayInsideTheRange) {
  scratch_.WriteFile("f.bin", std::string(40, '.'));
  // Range 10..29 inclusive: the middle 20 bytes of a 40-byte file.
  auto file = Open("f.bin", OpenMode::OpenExisting, 10, 29);
  struct Case {
    const char* name;
    uint64_t position;
    uint32_t size;
    bool fits;
  };
  // Worked bounds: 26 plus 5 bytes would end at byte 30, one past last. 24 plus 10 would end at
  // byte 33.
  const Case kCases[] = {
      {"exactly the range", 10, 20, true},
      {"last byte", 29, 1, true},
      {"ends one past last", 26, 5, false},
      {"ten bytes at last - 5", 24, 10, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Snapshot taken first, so a refused write can be shown to have changed no byte of the file.
    const std::string before = ScratchFolder::ReadFile(scratch_ / "f.bin");
    file->Seek(c.position);
    const std::string block(c.size, 'W');
    if (c.fits) {
      EXPECT_EQ(c.size, file->Write(block.data(), c.size));
      // A write moves the position by the bytes written: 10 + 20 = 30, just past the range.
      EXPECT_EQ(c.position + c.size, file->Tell());
      file->Seek(c.position);
      std::string back(c.size, '\0');
      EXPECT_EQ(c.size, file->Read(back.data(), c.size));
      EXPECT_EQ(block, back);
    } else {
      EXPECT_THROW(file->Write(block.data(), c.size), OutOfBoundsException);
      EXPECT_EQ(before, ScratchFolder::ReadFile(scratch_ / "f.bin")) << "nothing is written";
      std::string back(c.size, '\0');
      EXPECT_THROW(file->Read(back.data(), c.size), OutOfBoundsException);
      // The refused write and read both leave the position where Seek put it.
      EXPECT_EQ(c.position, file->Tell());
    }
  }
  // Seek is held to the range too: 9 is below first and 30 is past last.
  EXPECT_THROW(file->Seek(9), OutOfBoundsException);
  EXPECT_THROW(file->Seek(30), OutOfBoundsException);
  // Zero-length calls answer 0. The read is handed a null buffer and must not throw.
  EXPECT_EQ(0u, file->Write("x", 0));
  EXPECT_EQ(0u, file->Read(nullptr, 0));
  // Only the fitting cases wrote. "exactly the range" filled bytes 10..29 with W, and "last byte"
  // rewrote byte 29 with the same letter.
  EXPECT_EQ(std::string(10, '.') + std::string(20, 'W') + std::string(10, '.'),
            ScratchFolder::ReadFile(scratch_ / "f.bin"));
}

TEST_F(SharedFileImplTest, ReadMovesAtMost4096BytesAndStopsAtTheEndOfTheFile) {
  std::string content(10000, '\0');
  // Each byte is i*7 cut to a char, so a read from the wrong offset shows up in the compare.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  scratch_.WriteFile("f.bin", content);
  auto file = Open("f.bin", OpenMode::OpenExisting);
  std::string buffer(10000, '\0');
  // Asking for 10000 bytes yields 4096: a single Read moves at most that much.
  EXPECT_EQ(4096u, file->Read(buffer.data(), 10000));
  EXPECT_EQ(content.substr(0, 4096), buffer.substr(0, 4096));
  EXPECT_EQ(4096u, file->Tell());
  file->Seek(9000);
  // Only 1000 bytes remain after 9000 in the 10000-byte file, so the read is cut short. At the end
  // of the file Read answers 0.
  EXPECT_EQ(1000u, file->Read(buffer.data(), 4096));
  EXPECT_EQ(content.substr(9000), buffer.substr(0, 1000));
  EXPECT_EQ(0u, file->Read(buffer.data(), 4096));
}

TEST_F(SharedFileImplTest, AllocateReservesAnEmptyFileOnce) {
  auto file = Open("f.bin", OpenMode::OpenOrCreate, 0, 1999);
  // The position is moved first, to show that a successful allocation leaves it at 0.
  file->Seek(500);
  // Allocating 0 bytes answers true and leaves the file empty. It does not use up the one
  // allocation, because the 1000-byte call that follows still succeeds.
  EXPECT_TRUE(file->Allocate(0));
  EXPECT_EQ(0u, file->GetSize());
  EXPECT_TRUE(file->Allocate(1000));
  EXPECT_EQ(1000u, file->GetSize());
  EXPECT_EQ(0u, file->Tell());
  EXPECT_EQ(std::string(1000, '\0'), ScratchFolder::ReadFile(scratch_ / "f.bin"));
  struct stat status = {};
  ASSERT_EQ(0, stat((scratch_ / "f.bin").c_str(), &status));
  // st_blocks counts 512-byte units, so at least 1000 bytes' worth of blocks must really be
  // reserved, not only a size recorded.
  EXPECT_GE(static_cast<uint64_t>(status.st_blocks) * 512, 1000u) << "space is reserved";
  // A second allocation changes nothing.
  file->Seek(10);
  // Once the file has a size, Allocate answers false and changes neither the size nor the position
  // (10).
  EXPECT_FALSE(file->Allocate(1500));
  EXPECT_EQ(1000u, file->GetSize());
  EXPECT_EQ(10u, file->Tell());
  // Beyond the range of the file.
  auto other = Open("g.bin", OpenMode::OpenOrCreate, 0, 99);
  // 101 bytes exceed the 100-byte range 0..99. The refusal leaves g.bin empty.
  EXPECT_THROW(other->Allocate(101), OutOfBoundsException);
  EXPECT_EQ(0u, other->GetSize());
}

TEST_F(SharedFileImplTest, AllocateOnAFullDiskIsInsufficientSpaceAndLeavesTheFileEmpty) {
  // The child mounts a 1 MiB tmpfs over the scratch folder, seen by nobody else.
  const fs::path mount = scratch_.Path();
  // The lambda runs in the child after the tmpfs is mounted over mount. A non-empty string it
  // returns becomes the failure message.
  const testing::ChildOutcome full = testing::RunWithPrivateTmpfs(mount, "size=1m", [&] {
    FilesystemImpl filesystem;
    auto file = filesystem.OpenSharedFile(mount, "big.bin", OpenMode::OpenOrCreate, true, 0, kEnd);
    try {
      // 8 MiB (8 << 20) cannot fit in 1 MiB. Any exception other than InsufficientSpaceException
      // escapes the lambda, and RunInChild reports it as a failure.
      file->Allocate(8u << 20);
      return std::string("allocating 8 MiB on a 1 MiB disk succeeded");
    } catch (const InsufficientSpaceException&) {
    }
    // The failed allocation must not leave a partly sized file behind.
    if (file->GetSize() != 0) return "size after the failure: " + std::to_string(file->GetSize());
    // What fits still allocates.
    if (!file->Allocate(256u << 10)) return std::string("a fitting allocation failed");
    return std::string();
  });
  // Skipped means the child could not mount (it exits with 77), not that a check failed.
  if (full.kind == testing::ChildOutcome::Skipped) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << full.message << ")";
  }
  EXPECT_EQ(testing::ChildOutcome::Passed, full.kind) << full.message;
}

// On a file system that cannot reserve space (FAT, exFAT, NFS; ramfs here), the file only gets
// its size: nothing is written block by block, which would hold every other file operation up
// for as long as writing the whole file takes.
TEST_F(SharedFileImplTest, AllocateWithoutReservationSetsTheSizeWithoutWritingTheFile) {
  const fs::path mount = scratch_.Path();
  // 16 MiB, large enough that writing it block by block would be visible in st_blocks.
  constexpr uint64_t kSize = 16u << 20;
  const testing::ChildOutcome outcome =
      testing::RunWithPrivateMount(mount, "ramfs", "", [&]() -> std::string {
        FilesystemImpl filesystem;
        auto file =
            filesystem.OpenSharedFile(mount, "big.bin", OpenMode::OpenOrCreate, true, 0, kEnd);
        if (!file->Allocate(kSize)) return "Allocate answered false";
        if (file->GetSize() != kSize) return "size " + std::to_string(file->GetSize());
        struct stat status = {};
        if (stat((mount / "big.bin").c_str(), &status) != 0) return "stat failed";
        // Zero blocks means no data block was written: only the size was set.
        if (status.st_blocks != 0) {
          return "the file was written: " + std::to_string(status.st_blocks) + " blocks";
        }
        return std::string();
      });
  if (outcome.kind == testing::ChildOutcome::Skipped) {
    GTEST_SKIP() << "cannot mount a ramfs here (" << outcome.message << ")";
  }
  EXPECT_EQ(testing::ChildOutcome::Passed, outcome.kind) << outcome.message;
}

TEST_F(SharedFileImplTest, DenyAndAllowExecuteRoundTrip) {
  struct Case {
    mode_t initial;
    mode_t denied;
    mode_t allowed;
  };
  // Deny clears every execute bit (0755→0644, 0711→0600). Allow gives execute to each class that
  // can read (0640→0750, 0604→0705), so 0711's other class, which has no read, stays without it.
  const Case kCases[] = {
      {0755, 0644, 0755}, {0644, 0644, 0755}, {0600, 0600, 0700},
      {0640, 0640, 0750}, {0711, 0600, 0700}, {0604, 0604, 0705},
  };
  for (const Case& c : kCases) {
    // The mode is traced in decimal, so 0755 shows as 493.
    SCOPED_TRACE(std::to_string(c.initial));
    ScratchFolder scratch;
    const fs::path path = scratch.WriteFile("run.sh", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(0, chmod(path.c_str(), c.initial));
    auto file =
        filesystem_.OpenSharedFile(scratch.Path(), "run.sh", OpenMode::OpenExisting, true, 0, kEnd);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    auto mode = [&] {
      struct stat status = {};
      stat(path.c_str(), &status);
      return status.st_mode & 07777;
    };
    EXPECT_TRUE(file->DenyExecute());
    EXPECT_EQ(c.denied, mode());
    // Not even root may run a file without any execute bit.
    EXPECT_NE(0, access(path.c_str(), X_OK));
    // A repeated call answers true again and leaves the mode as it was.
    EXPECT_TRUE(file->DenyExecute());
    EXPECT_EQ(c.denied, mode());
    EXPECT_TRUE(file->AllowExecute());
    EXPECT_EQ(c.allowed, mode());
    EXPECT_EQ(0, access(path.c_str(), X_OK));
    EXPECT_TRUE(file->AllowExecute());
    EXPECT_EQ(c.allowed, mode());
  }
}

// The open file is judged as the filesystem judges a path: by the name's extension or by the
// first bytes, read without moving the file's position.
TEST_F(SharedFileImplTest, IsProgramByNameOrFirstBytes) {
  struct Case {
    const char* name;
    std::string content;
    bool program;
  };
  // "setup.exe" and the empty "dir/install.sh" count by extension alone. "SETUP.EXE" with the same
  // "MZ" bytes does not, so the extension match is case-sensitive and "MZ" alone does not make a
  // program. A cut ELF start and a lone "#" are not enough either.
  const Case kCases[] = {
      {"setup.exe", "MZ", true},
      {"SETUP.EXE", "MZ", false},
      {"dir/install.sh", "", true},
      {"readme.txt", "hello", false},
      {"kemba", std::string("\x7f" "ELF\x02\x01\x01"), true},
      {"launch", "#!/bin/sh\n", true},
      {"elf-cut", std::string("\x7f" "EL"), false},
      {"notes", "#", false},
      {"empty", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    scratch_.WriteFile(c.name, c.content);
    // The range ends on the content's last byte. For the empty file it is 0..0, which keeps the
    // unsigned last from wrapping below 0.
    auto file = Open(c.name, OpenMode::OpenExisting, 0,
                     c.content.empty() ? 0 : c.content.size() - 1);
    // Files longer than one byte move to byte 1, so the Tell check shows IsProgram reads its first
    // bytes without moving the position. A one-byte file's range is 0..0, where Seek(1) would be
    // out of bounds.
    if (c.content.size() > 1) file->Seek(1);
    EXPECT_EQ(c.program, file->IsProgram(c.name));
    EXPECT_EQ(c.content.size() > 1 ? 1u : 0u, file->Tell());
  }
}

TEST_F(SharedFileImplTest, MapNeedsTheFileAllocatedPastTheRange) {
  auto file = Open("f.bin", OpenMode::OpenOrCreate, 0, 199);
  // Even a one-byte map fails on an empty file.
  EXPECT_THROW(file->Map(0, 0), InvalidMapException) << "an empty file has nothing to map";
  ASSERT_TRUE(file->Allocate(100));
  struct Case {
    const char* name;
    uint64_t a, b;
    const char* outcome;
  };
  // Map takes inclusive first and last bytes. A span inside the range 0..199 but past the 100-byte
  // file is InvalidMap, while one past 199 or reversed is OutOfBounds.
  const Case kCases[] = {
      {"the whole file", 0, 99, "ok"},
      {"the last byte", 99, 99, "ok"},
      {"one byte past the end", 0, 100, "InvalidMap"},
      {"inside the range, beyond the file", 150, 199, "InvalidMap"},
      {"beyond the range", 150, 200, "OutOfBounds"},
      {"reversed", 50, 40, "OutOfBounds"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Turns the outcome into a word so each case compares one string. Any other exception escapes
    // and fails the test.
    const std::string outcome = [&]() -> std::string {
      try {
        auto view = file->Map(c.a, c.b);
        return view->first == c.a && view->last == c.b ? "ok" : "wrong range";
      } catch (const InvalidMapException&) {
        return "InvalidMap";
      } catch (const OutOfBoundsException&) {
        return "OutOfBounds";
      }
    }();
    EXPECT_EQ(c.outcome, outcome);
  }
  // MapAll maps the whole range 0..199, which runs past the 100 allocated bytes.
  EXPECT_THROW(file->MapAll(), InvalidMapException) << "the range is larger than the file";
  // Reopened with a range that matches the file, MapAll covers bytes 0..99.
  auto whole = Open("f.bin", OpenMode::OpenExisting, 0, 99)->MapAll();
  EXPECT_EQ(0u, whole->first);
  EXPECT_EQ(99u, whole->last);
  // With last kEnd, the range spans far past 4 GiB.
  EXPECT_THROW(Open("f.bin", OpenMode::OpenExisting)->MapAll(), std::bad_alloc)
      << "no single view covers 4 GiB or more";
}

}  // namespace
}  // namespace kiv::file::posix
