// Making a destination ready: the folders made and their order, the problem in words for a file in
// the way, a folder that cannot be written and a folder that cannot be flushed, and taking the
// folders made back.
#include "kiv/file/destination_folder.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "file/private_tmpfs.h"
#include "file/scratch_folder.h"

namespace kiv::file {
namespace {

namespace fs = std::filesystem;

// As root, access() grants everything and every folder opens: the cases run as an unprivileged
// user then, the scratch folder given to it. Answers why that cannot be done, or empty.
std::string AsPlainUser(const fs::path& root) {
  if (::geteuid() != 0) return std::string();
  constexpr uid_t kNobody = 65534;
  if (::chmod(root.c_str(), 0755) != 0 || ::chown(root.c_str(), kNobody, kNobody) != 0) {
    return std::string("cannot give the scratch folder away: ") + std::strerror(errno);
  }
  // Every folder above it must let the user through.
  for (fs::path above = root.parent_path(); above.has_relative_path();
       above = above.parent_path()) {
    if (::access(above.c_str(), X_OK) != 0) return "cannot pass " + above.string();
    struct stat st {};
    if (::stat(above.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
      return "an unprivileged user cannot pass " + above.string();
    }
  }
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
    return std::string("cannot become an unprivileged user: ") + std::strerror(errno);
  }
  return std::string();
}

void MakeFolder(const fs::path& path, mode_t mode) {
  fs::create_directories(path);
  ::chmod(path.c_str(), mode);
}

void MakeFile(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "in the way";
}

struct Case {
  const char* name;
  // Prepares the case's folder.
  std::function<void(const fs::path&)> setUp;
  const char* destination;  // within the case's folder
  bool sync;
  // What follows the destination's name in the problem ("{}" stands for the case's folder); empty
  // when it is usable.
  std::string problem;
  std::vector<const char*> made;
};

std::string Denied() { return std::strerror(EACCES); }

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"missing nested folders", nullptr, "a/b/c", false, "", {"a", "a/b", "a/b/c"}},
      {"missing nested folders, flushed", nullptr, "a/b/c", true, "", {"a", "a/b", "a/b/c"}},
      {"an existing folder",
       [](const fs::path& at) { fs::create_directories(at / "here"); },
       "here",
       true,
       "",
       {}},
      {"a file in the way",
       [](const fs::path& at) { MakeFile(at / "file"); },
       "file",
       false,
       " is not a folder",
       {}},
      {"a file in the way of a folder to make",
       [](const fs::path& at) { MakeFile(at / "file"); },
       "file/sub/dest",
       false,
       " lies below \"{}/file\", which is not a folder",
       {}},
      {"a read-only folder",
       [](const fs::path& at) { MakeFolder(at / "ro", 0555); },
       "ro",
       false,
       " cannot be written: " + Denied(),
       {}},
      {"a folder to make in a read-only folder",
       [](const fs::path& at) { MakeFolder(at / "ro", 0555); },
       "ro/new",
       false,
       " cannot be made: " + Denied(),
       {"ro/new"}},
      // A folder that can be written into but not read cannot be opened to be flushed: only a
      // run that flushes notices.
      {"a folder made in one that cannot be opened",
       [](const fs::path& at) { MakeFolder(at / "wx", 0300); },
       "wx/new",
       false,
       "",
       {"wx/new"}},
      {"a folder made in one that cannot be opened, flushed",
       [](const fs::path& at) { MakeFolder(at / "wx", 0300); },
       "wx/new",
       true,
       ": \"{}/wx\" cannot be flushed: " + Denied(),
       {"wx/new"}},
  };
  return cases;
}

std::string Replaced(std::string text, const std::string& folder) {
  if (const size_t at = text.find("{}"); at != std::string::npos) text.replace(at, 2, folder);
  return text;
}

// Every case in a folder of its own, run as an unprivileged user; answers what went otherwise
// than expected, case by case.
std::string RunCases(const fs::path& root) {
  std::string mismatches;
  const auto mismatch = [&](const Case& c, const std::string& what) {
    mismatches += std::string(c.name) + ": " + what + "\n";
  };
  int index = 0;
  for (const Case& c : Cases()) {
    const fs::path at = root / std::to_string(index++);
    fs::create_directories(at);
    if (c.setUp) c.setUp(at);
    const std::string destination = (at / c.destination).string();
    const PreparedDestination prepared =
        PrepareDestinationFolder(destination, c.sync, "the destination");
    const std::string expected = c.problem.empty() ? std::string()
                                                   : "the destination \"" + destination + "\"" +
                                                         Replaced(c.problem, at.string());
    if (prepared.problem != expected) {
      mismatch(c, "problem \"" + prepared.problem + "\", expected \"" + expected + "\"");
    }
    if (prepared.Usable() != expected.empty()) mismatch(c, "Usable() disagrees with the problem");
    std::vector<fs::path> made;
    for (const char* name : c.made) made.push_back(at / name);
    if (prepared.made != made) {
      std::string list;
      for (const fs::path& folder : prepared.made) list += " " + folder.string();
      mismatch(c, "made" + list);
    }
    if (prepared.Usable() && !fs::is_directory(destination)) mismatch(c, "no folder was made");
  }
  return mismatches;
}

TEST(DestinationFolderTest, PreparesTheDestinationOrSaysWhatIsWrong) {
  testing::ScratchFolder scratch;
  const testing::ChildOutcome outcome = testing::RunInChild(
      [&] { return AsPlainUser(scratch.Path()); }, [&] { return RunCases(scratch.Path()); });
  if (outcome.kind == testing::ChildOutcome::Skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.kind, testing::ChildOutcome::Passed) << outcome.message;
}

// The folders made are taken back innermost first, up to the first that holds something, which
// stays with everything above it; a folder already gone is passed over.
TEST(DestinationFolderTest, TakesBackTheFoldersItMadeWhileTheyAreEmpty) {
  testing::ScratchFolder scratch;
  const std::vector<fs::path> made = {scratch / "a", scratch / "a/b", scratch / "a/b/c",
                                      scratch / "a/b/c/d"};
  struct Case {
    const char* name;
    const char* keptFile;   // a file put into one of the folders, or none
    const char* gone;       // a folder removed before, or none
    const char* firstKept;  // the innermost folder that stays, or none
  };
  const Case kCases[] = {
      {"all empty", nullptr, nullptr, nullptr},
      {"one folder holds a file", "a/b/file", nullptr, "a/b"},
      {"the innermost is gone already", nullptr, "a/b/c/d", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const PreparedDestination prepared =
        PrepareDestinationFolder((scratch / "a/b/c/d").string(), false, "the destination");
    ASSERT_TRUE(prepared.Usable()) << prepared.problem;
    ASSERT_EQ(prepared.made, made);
    if (c.keptFile) MakeFile(scratch / c.keptFile);
    if (c.gone) fs::remove(scratch / c.gone);
    RemoveMadeFolders(prepared.made);
    for (const fs::path& folder : made) {
      const bool kept =
          c.firstKept && (scratch / c.firstKept).string().rfind(folder.string(), 0) == 0;
      EXPECT_EQ(fs::exists(folder), kept) << folder;
    }
    EXPECT_TRUE(fs::is_directory(scratch.Path()));
    fs::remove_all(scratch / "a");
  }
}

}  // namespace
}  // namespace kiv::file
