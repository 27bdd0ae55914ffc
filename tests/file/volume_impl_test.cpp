// Volumes: the mount point holding a path, file system types, a real folder and a tmpfs.
#include "kiv/file/posix/volume_impl.h"

#include <gtest/gtest.h>

#include <string>

#include "file/private_tmpfs.h"
#include "file/scratch_folder.h"
#include "kiv/file/exceptions.h"
#include "kiv/file/posix/filesystem_impl.h"

namespace kiv::file::posix {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Lines in the format of /proc/self/mountinfo (proc(5)).
const char kMountinfo[] =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
    "30 22 8:17 / /home rw,relatime shared:5 master:2 - xfs /dev/sdb1 rw\n"
    "31 22 8:33 / /media/usb\\040stick rw - vfat /dev/sdc1 rw\n"
    "40 30 0:50 / /home/user/cache rw - tmpfs tmpfs rw\n"
    "41 30 0:51 / /home/user/cache rw - tmpfs tmpfs rw,size=1m\n"
    "malformed line\n";

// MountPointOf reads the mountinfo text it is given, not the machine's. In kMountinfo the fifth
// field is the mount point, and a space in it is written as \040.
TEST(VolumeImplTest, MountPointIsTheLongestMountHoldingThePath) {
  struct Case {
    const char* path;
    const char* mountPoint;
  };
  // "/homework/file" gets "/" because "/home" matches only whole path components.
  // "/home/user/cache" is mounted twice, with both lines naming the same point. A relative path
  // gets an empty answer.
  const Case kCases[] = {
      {"/", "/"},
      {"/etc/passwd", "/"},
      {"/home", "/home"},
      {"/home/user/file", "/home"},
      {"/homework/file", "/"},
      {"/media/usb stick/DCIM", "/media/usb stick"},
      {"/home/user/cache/x", "/home/user/cache"},
      {"/proc/self", "/proc"},
      {"relative/path", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    // The malformed last line must not make the call throw for any case.
    EXPECT_EQ(c.mountPoint, VolumeImpl::MountPointOf(kMountinfo, c.path));
  }
}

TEST(VolumeImplTest, FileSystemTypeOfNames) {
  // Any volume serves here, because FileSystemType judges only the name it is handed.
  VolumeImpl volume("/");
  struct Case {
    const char* name;
    FileSystemType type;
  };
  // Names match case-sensitively: "ntfs" and "ntfs3" are Ntfs but "NTFS" is Other, as are ext4 and
  // the empty name.
  const Case kCases[] = {
      {"vfat", FileSystemType::Fat32}, {"exfat", FileSystemType::ExFat},
      {"ntfs", FileSystemType::Ntfs},  {"ntfs3", FileSystemType::Ntfs},
      {"NTFS", FileSystemType::Other}, {"ext4", FileSystemType::Other},
      {"", FileSystemType::Other},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.type, volume.FileSystemType(c.name));
  }
}

TEST(VolumeImplTest, RootPathEndsWithASeparator) {
  // RootPath adds a trailing "/" to the root name, except that "/" stays "/". RootName keeps the
  // name as given.
  EXPECT_EQ("/", VolumeImpl("/").RootPath());
  EXPECT_EQ("/home/", VolumeImpl("/home").RootPath());
  EXPECT_EQ("/home", VolumeImpl("/home").RootName());
}

TEST(VolumeImplTest, VolumeOfARealFolder) {
  FilesystemImpl filesystem;
  ScratchFolder scratch;
  auto volume = filesystem.GetVolume(scratch.Path());
  auto* impl = dynamic_cast<VolumeImpl*>(volume.get());
  ASSERT_NE(nullptr, impl);
  const std::string canonical = fs::canonical(scratch.Path()).string();
  // rfind(name, 0) answers 0 only when the canonical scratch path starts with the volume's root
  // name.
  EXPECT_EQ(0u, canonical.rfind(impl->RootName(), 0)) << impl->RootName();
  EXPECT_FALSE(volume->FileSystemName().empty());
  EXPECT_NO_THROW(volume->IsUsb());
  // A missing path has no volume and throws NotFoundException instead of returning one.
  EXPECT_THROW(filesystem.GetVolume(scratch / "missing"), NotFoundException);
  // Constructing a volume for a path that is not a mount point succeeds. Only FileSystemName then
  // throws.
  EXPECT_THROW(VolumeImpl("/not/a/mount/point").FileSystemName(), InaccessibleException);
}

TEST(VolumeImplTest, VolumeOfAFreshTmpfsMount) {
  ScratchFolder scratch;
  // Canonical, so symlinks in the scratch path cannot upset the string compare with RootName
  // below.
  const fs::path mount = fs::canonical(scratch.Path());
  const testing::ChildOutcome outcome = testing::RunWithPrivateTmpfs(mount, "size=1m", [&] {
    FilesystemImpl filesystem;
    fs::create_directory(mount / "sub");
    // A subfolder, so the volume must be found by climbing up to the mount rather than starting
    // from the mount point itself.
    auto volume = filesystem.GetVolume(mount / "sub");
    auto* impl = dynamic_cast<VolumeImpl*>(volume.get());
    if (impl == nullptr) return std::string("not a VolumeImpl");
    if (impl->RootName() != mount.string()) return "root name " + impl->RootName();
    if (volume->FileSystemName() != "tmpfs") return "file system " + volume->FileSystemName();
    // The tmpfs type name falls outside the recognised names and maps to Other.
    if (volume->FileSystemType(volume->FileSystemName()) != FileSystemType::Other) {
      return std::string("tmpfs is not Other");
    }
    if (volume->IsUsb()) return std::string("a tmpfs on USB");
    return std::string();
  });
  if (outcome.kind == testing::ChildOutcome::Skipped) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << outcome.message << ")";
  }
  EXPECT_EQ(testing::ChildOutcome::Passed, outcome.kind) << outcome.message;
}

}  // namespace
}  // namespace kiv::file::posix
