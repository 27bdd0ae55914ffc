// The upper levels of the transfer and verification trees: their shape, the construction of the
// file level into the deferred work, and lifting the execute ban at the end of a transfer.
#include "kiv/pipeline/transfer_package_work.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "file/scratch_folder.h"
#include "kiv/file/crc32.h"
#include "kiv/file/posix/filesystem_impl.h"
#include "kiv/file/shared_file.h"
#include "kiv/pipeline/allow_execute_work.h"
#include "kiv/pipeline/check_destination_work.h"
#include "kiv/pipeline/commit_staged_files_work.h"
#include "kiv/pipeline/destination_plan.h"
#include "kiv/pipeline/construct_transfer_from_package_work.h"
#include "kiv/pipeline/construct_verify_from_package_work.h"
#include "kiv/pipeline/prepare_destination_work.h"
#include "kiv/pipeline/transfer_exception_data.h"
#include "kiv/pipeline/transfer_file_exception_data.h"
#include "kiv/pipeline/transfer_multiple_files_work.h"
#include "kiv/pipeline/verify_transfer_work.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/work/deferred_work.h"
#include "kiv/work/simple_work.h"
#include "pipeline/package_work_test_support.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// A package whose file list is given as it is, unchecked: what a manifest other than the
// standard one could hand the works.
class ListedFile : public FileManifest {
 public:
  // The chunk size is fixed at 4 and the checksums stay empty, so only the path and the size come
  // from the list.
  ListedFile(std::string path, uint64_t size) : path_(std::move(path)), size_(size) {}
  // The tree is ignored; every value is set by the constructor.
  void Load(const boost::property_tree::ptree&) override {}
  std::string GetPath() const override { return path_; }
  uint32_t GetChunkSize() const override { return 4; }
  uint64_t GetSize() const override { return size_; }
  const std::vector<uint32_t>& GetChecksums() const override { return checksums_; }

 private:
  std::string path_;
  uint64_t size_;
  std::vector<uint32_t> checksums_;
};

// Every entry is listed among the other files, none among the run files, and there is no run file.
// The remaining getters return fixed values; "p" and "q" agree with the package and partner ids
// that NewTransfer sets.
class ListedPackage : public PackageManifest {
 public:
  explicit ListedPackage(std::vector<std::pair<std::string, uint64_t>> files) {
    // Order and duplicates are kept exactly as given, which the repeated-path cases rely on.
    for (auto& [path, size] : files) files_.push_back(std::make_shared<ListedFile>(path, size));
  }
  void Load(const boost::property_tree::ptree&) override {}
  std::string GetId() const override { return "p"; }
  std::string GetName() const override { return "n"; }
  std::string GetPartnerId() const override { return "q"; }
  std::string GetVersionId() const override { return "1"; }
  bool IsActive() const override { return true; }
  const FileManifestList& GetFiles() const override { return files_; }
  // none_ stays empty for the object's whole life. Because it is returned by reference, it has to
  // be a member rather than a temporary.
  const FileManifestList& GetRunFiles() const override { return none_; }
  const FileManifestList& GetOtherFiles() const override { return files_; }
  std::string GetRun() const override { return ""; }
  std::shared_ptr<const FileManifest> GetRunFile() const override { return nullptr; }
  bool IsCountryAllowed(const std::string&) const override { return true; }

 private:
  FileManifestList files_;
  FileManifestList none_;
};

// Gives each test or case a fresh fake transfer, so one case's settings and package never carry
// into another. Only the ids are set here.
std::shared_ptr<test::FakeTransferWorkInterface> NewTransfer() {
  auto transfer = std::make_shared<test::FakeTransferWorkInterface>();
  transfer->params.transferId = "0123456789abcdef0123456789abcdef";
  transfer->params.partnerId = "q";
  transfer->params.packageId = "p";
  return transfer;
}

std::shared_ptr<TransferErrorData> ErrorData(const WorkStatus& status) {
  // Gives null when the status has no data or data of another type, so callers assert on it before
  // use.
  return std::dynamic_pointer_cast<TransferErrorData>(status.data);
}

TEST(TransferPackageWorkTest, RootHasTheLiftingStepOnlyWhenExecutionIsBanned) {
  for (bool allowExecute : {true, false}) {
    SCOPED_TRACE(allowExecute);
    auto transfer = NewTransfer();
    transfer->behavior.settings.allowExecute = allowExecute;
    auto root = std::make_shared<TransferPackageWork>(transfer);
    // allowExecute set gives 6 children and unset gives 5. The count never includes the file
    // level, which is not built yet.
    EXPECT_EQ(root->GetChildCount(), allowExecute ? 6u : 5u);
    ASSERT_TRUE(root->GetDeferredWork());
    // The deferred work exists from construction, but it holds no child until the construct step
    // runs.
    EXPECT_FALSE(root->GetDeferredWork()->GetChild());
    boost::property_tree::ptree tree;
    root->Describe(tree);
    // Describe writes the work's name, its important flag as the text "true", and the package id
    // taken from the params.
    EXPECT_EQ(tree.get<std::string>("name"), "TransferPackageWork");
    EXPECT_EQ(tree.get<std::string>("important"), "true");
    EXPECT_EQ(tree.get<std::string>("packageId"), "p");
  }
  auto verify = std::make_shared<VerifyTransferWork>(NewTransfer());
  EXPECT_EQ(verify->GetChildCount(), 2u);
  boost::property_tree::ptree tree;
  verify->Describe(tree);
  EXPECT_EQ(tree.get<std::string>("name"), "VerifyTransferWork");
}

TEST(ConstructFromPackageWorkTest, AssignsTheFileLevelOnce) {
  auto transfer = NewTransfer();
  transfer->package = std::make_shared<ListedPackage>(
      std::vector<std::pair<std::string, uint64_t>>{{"a.bin", 5}, {"sub/b.bin", 0}});
  auto deferred = std::make_shared<DeferredWork>();
  auto construct = std::make_shared<ConstructTransferFromPackageWork>(transfer, deferred);
  // Two entries, one of them a zero-size file in a subfolder, are enough for a
  // TransferMultipleFilesWork to be placed.
  EXPECT_EQ(construct->Run().result, WorkResult::Success);
  EXPECT_TRUE(std::dynamic_pointer_cast<TransferMultipleFilesWork>(deferred->GetChild()));

  // A second run on the same deferred work fails instead of replacing the child it already holds.
  const WorkStatus again = construct->Run();
  EXPECT_EQ(again.result, WorkResult::FatalError);
  ASSERT_TRUE(ErrorData(again));
  // Same form as other error data: a fixed word, the transfer error as a number, then the reason
  // naming the work and the cause.
  EXPECT_EQ(ErrorData(again)->ToString(),
            "error|9|ConstructTransferFromPackageWork::ExecuteTask failed; DeferredWork already "
            "assigned");

  auto verifyDeferred = std::make_shared<DeferredWork>();
  auto verify = std::make_shared<ConstructVerifyFromPackageWork>(transfer, verifyDeferred);
  // The verify construct follows the same once-only rule with its own deferred work.
  EXPECT_EQ(verify->Run().result, WorkResult::Success);
  EXPECT_TRUE(verifyDeferred->GetChild());
  EXPECT_EQ(verify->Run().result, WorkResult::FatalError);
}

TEST(ConstructFromPackageWorkTest, RefusesPathsThatLeaveTheDestination) {
  // The cases are a step out, an absolute path, a step out after a descent, an empty segment and a
  // dot segment. All are refused, even the last two, which would not leave the folder, so the rule
  // applies to the written form of the path.
  for (const char* path : {"../outside.bin", "/etc/passwd", "a/../../b", "a//b", "./a"}) {
    SCOPED_TRACE(path);
    auto transfer = NewTransfer();
    transfer->package = std::make_shared<ListedPackage>(
        std::vector<std::pair<std::string, uint64_t>>{{"fine.bin", 5}, {path, 5}});
    auto deferred = std::make_shared<DeferredWork>();
    const WorkStatus status =
        std::make_shared<ConstructTransferFromPackageWork>(transfer, deferred)->Run();
    EXPECT_EQ(status.result, WorkResult::FatalError);
    ASSERT_TRUE(ErrorData(status));
    // A refused path counts as a ContentError of the package, not as a file access error.
    EXPECT_EQ(ErrorData(status)->ToTransferError(), TransferError::ContentError);
    // No file work exists that could open anything.
    EXPECT_FALSE(deferred->GetChild());
  }
}

TEST(ConstructFromPackageWorkTest, RefusesEntriesThatNameOneFile) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, uint64_t>> files;
  };
  // The clashes are: the same path twice; two paths that name one file; a file "d" that must also
  // be the folder of "d/e/a.bin"; and the same clash with the folder entry listed after the file
  // below it and an unrelated "d-x" in between. A clash must be found whatever the order and
  // whatever lies between the entries.
  const Case kCases[] = {
      {"a repeated path", {{"a.bin", 5}, {"b.bin", 5}, {"a.bin", 5}}},
      {"equal once normalised", {{"d/a.bin", 5}, {"d//./a.bin", 5}}},
      {"a file where another needs a folder", {{"d", 5}, {"d/e/a.bin", 5}}},
      {"the folder listed last", {{"d/e/a.bin", 5}, {"d-x", 1}, {"d/e", 5}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto transfer = NewTransfer();
    transfer->package = std::make_shared<ListedPackage>(c.files);
    auto deferred = std::make_shared<DeferredWork>();
    const WorkStatus status =
        std::make_shared<ConstructTransferFromPackageWork>(transfer, deferred)->Run();
    EXPECT_EQ(status.result, WorkResult::FatalError);
    ASSERT_TRUE(ErrorData(status));
    EXPECT_EQ(ErrorData(status)->ToTransferError(), TransferError::ContentError);
    // Every clash leaves the deferred work empty, so no file work is ever built for a clashing
    // package.
    EXPECT_FALSE(deferred->GetChild());
  }
  // Names that only look alike are different files.
  auto transfer = NewTransfer();
  // These names differ in letter case, suffix or a missing slash, and all must count as separate
  // files.
  transfer->package = std::make_shared<ListedPackage>(std::vector<std::pair<std::string, uint64_t>>{
      {"d/a.bin", 5}, {"d/A.bin", 5}, {"d/a.bin.x", 5}, {"da.bin", 5}});
  auto deferred = std::make_shared<DeferredWork>();
  EXPECT_EQ(std::make_shared<ConstructTransferFromPackageWork>(transfer, deferred)->Run().result,
            WorkResult::Success);
}

// An empty file list is not an error for the construct step.
TEST(ConstructFromPackageWorkTest, EmptyPackageHasNothingToFetch) {
  auto transfer = NewTransfer();
  transfer->package =
      std::make_shared<ListedPackage>(std::vector<std::pair<std::string, uint64_t>>{});
  auto deferred = std::make_shared<DeferredWork>();
  const WorkStatus status =
      std::make_shared<ConstructTransferFromPackageWork>(transfer, deferred)->Run();
  EXPECT_EQ(status.result, WorkResult::Success);
  // A step that succeeds at once in place of the file level.
  auto files = std::dynamic_pointer_cast<SimpleWork>(deferred->GetChild());
  ASSERT_TRUE(files);
  EXPECT_EQ(files->Run().result, WorkResult::Success);
}

// Before anything is written: the program's own folders, and entries that change kind without
// the previous transfer having written them, refuse the package; what may go is planned, and
// temporary files of other versions are cleared. Nothing is changed by a refusal.
TEST(CheckDestinationWorkTest, RefusesWhatItMayNotReplaceAndChangesNothingThen) {
  // Each case prepares the destination, lists the package files, and gives either a text the
  // refusal reason must contain or the set the plan must mark for replacement.
  struct Case {
    const char* name;
    std::function<void(const fs::path& dest)> setUp;
    std::vector<std::pair<std::string, uint64_t>> files;
    // Empty when the check passes; else a text its reason must hold.
    std::string refusal;
    std::set<std::string> replace;
  };
  // The reserved folders are dest/shortcuts and dest/data/trust; each refusal text names the entry
  // that blocks the package.
  const std::vector<Case> cases = {
      {"a path in the program's own folder",
       [](const fs::path&) {},
       {{"ok.bin", 1}, {"shortcuts/run.desktop", 1}},
       "lands on shortcuts",
       {}},
      {"a file where the program's own folder lies below",
       [](const fs::path&) {},
       {{"data", 1}},
       "lands on data/trust",
       {}},
      {"a folder holding the user's file where the package has a file",
       [](const fs::path& dest) {
         // A folder that holds the user's file blocks a package file of the same name; the refusal
         // names the file inside it.
         fs::create_directories(dest / "x");
         std::ofstream(dest / "x/mine.txt") << "mine";
       },
       {{"x", 1}},
       "x/mine.txt",
       {}},
      {"a file no transfer wrote where the package has a folder",
       [](const fs::path& dest) { std::ofstream(dest / "f") << "the user's"; },
       {{"f/inner.bin", 1}},
       "f is a folder of the package",
       {}},
      {"a link where the package has a file",
       [](const fs::path& dest) { fs::create_symlink("/etc/passwd", dest / "l"); },
       {{"l", 1}},
       "link or special file",
       {}},
      {"an empty folder where the package has a file is replaced",
       [](const fs::path& dest) { fs::create_directories(dest / "e/deeper"); },
       {{"e", 1}},
       "",
       {"e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file::testing::ScratchFolder scratch;
    const fs::path dest = scratch / "dest";
    fs::create_directories(dest);
    c.setUp(dest);
    // A temporary file of another version beside a file of the package.
    std::ofstream(dest / ".ok.bin.kiv-000000000000") << "old version";
    // The real POSIX file system on the scratch folder, so the checks read actual entries.
    file::posix::FilesystemImpl filesystem;
    auto transfer = NewTransfer();
    transfer->behavior.filesystem = &filesystem;
    // Reserved folders are given as full paths under dest.
    transfer->behavior.settings.reservedFolders = {(dest / "shortcuts").string(),
                                                   (dest / "data/trust").string()};
    transfer->params.destPath = dest.string();
    transfer->package = std::make_shared<ListedPackage>(c.files);
    // Relative paths of every entry under dest, files and folders alike. Comparing them before and
    // after shows that a refusal changed nothing.
    const auto listing = [&dest] {
      std::set<std::string> entries;
      for (const auto& entry : fs::recursive_directory_iterator(dest)) {
        entries.insert(fs::relative(entry.path(), dest).string());
      }
      return entries;
    };
    const std::set<std::string> before = listing();
    auto plan = std::make_shared<DestinationPlan>();
    const WorkStatus status = std::make_shared<CheckDestinationWork>(transfer, plan)->Run();
    // In a passing case the plan's replace set must match exactly and the leftover must be gone.
    if (c.refusal.empty()) {
      EXPECT_EQ(status.result, WorkResult::Success);
      EXPECT_EQ(plan->replace, c.replace);
      EXPECT_FALSE(fs::exists(dest / ".ok.bin.kiv-000000000000"));
      continue;
    }
    EXPECT_EQ(status.result, WorkResult::FatalError);
    auto data = ErrorData(status);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->ToTransferError(), TransferError::FileAccessError);
    // Only a part of the reason is checked; the full reason is printed when it is missing.
    EXPECT_NE(data->GetReason().find(c.refusal), std::string::npos) << data->GetReason();
    EXPECT_EQ(listing(), before);
  }
}

// Files the previous version had and this one drops go at the commit while they are as it left
// them; a changed one stays; and another package's list drops nothing of its files.
TEST(CommitStagedFilesWorkTest, RemovesOnlyUnchangedFilesTheSamePackageDropped) {
  struct Case {
    const char* name;
    std::string previousPackage;
    std::set<std::string> left;
  };
  // "q/p" joins the partner id and package id that NewTransfer sets and is treated as the same
  // package; with "q/other", none of the previous files may be removed.
  const std::vector<Case> cases = {
      {"an earlier version of the package", "q/p", {"changed.txt", "kept.bin", "mine.txt"}},
      {"another package in the same folder", "q/other",
       {"changed.txt", "dropped.bin", "kept.bin", "mine.txt", "old/gone.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file::testing::ScratchFolder scratch;
    const fs::path dest = scratch / "dest";
    fs::create_directories(dest / "old");
    // Empty files match previous entries of size 0 with no checksums, so they count as unchanged.
    std::ofstream(dest / "kept.bin") << "";
    std::ofstream(dest / "dropped.bin") << "";
    std::ofstream(dest / "old/gone.bin") << "";
    // The previous entry holds size 5, chunk size 4 and the CRCs of "abcd" and "e". "abcdX" has
    // the same size, but its second chunk differs, so the file counts as changed and stays.
    std::ofstream(dest / "changed.txt") << "abcdX";
    // Not in the previous list, so this file is never a candidate for removal.
    std::ofstream(dest / "mine.txt") << "the user's own";
    file::posix::FilesystemImpl filesystem;
    auto transfer = NewTransfer();
    transfer->behavior.filesystem = &filesystem;
    transfer->params.destPath = dest.string();
    transfer->package = std::make_shared<ListedPackage>(
        std::vector<std::pair<std::string, uint64_t>>{{"kept.bin", 0}});
    auto plan = std::make_shared<DestinationPlan>();
    plan->hasPrevious = true;
    plan->previous.package = c.previousPackage;
    plan->previous.files = {
        {"kept.bin", 0, 4, {}},
        {"dropped.bin", 0, 4, {}},
        {"old/gone.bin", 0, 4, {}},
        {"changed.txt", 5, 4, {file::Crc32("abcd", 4), file::Crc32("e", 1)}},
    };
    // A folder from the previous transfer, which may go once it is empty.
    plan->previous.folders = {"old"};
    EXPECT_EQ(std::make_shared<CommitStagedFilesWork>(transfer, plan)->Run().result,
              WorkResult::Success);
    std::set<std::string> left;
    // Only regular files are collected; whether the folder survived is checked separately below.
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
      if (entry.is_regular_file()) left.insert(fs::relative(entry.path(), dest).string());
    }
    EXPECT_EQ(left, c.left);
    // The engine's emptied folder goes with the last file in it.
    EXPECT_EQ(fs::exists(dest / "old"), c.left.count("old/gone.bin") == 1);
  }
}

// The fixture is a scratch folder used as the destination with the real POSIX file system.
// transfer_ is built by NewTransfer before SetUp runs.
class AllowExecuteWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    transfer_->behavior.filesystem = &filesystem_;
    transfer_->params.destPath = scratch_.Path().string();
  }

  // Only the owner's execute bit is checked. A file that cannot be stat'ed reads as not
  // executable, so a missing file gives false.
  bool IsExecutable(const std::string& name) {
    struct stat info {};
    if (::stat((scratch_ / name).c_str(), &info) != 0) return false;
    return (info.st_mode & S_IXUSR) != 0;
  }

  file::testing::ScratchFolder scratch_;
  file::posix::FilesystemImpl filesystem_;
  std::shared_ptr<test::FakeTransferWorkInterface> transfer_ = NewTransfer();
};

TEST_F(AllowExecuteWorkTest, LiftsTheBanFromProgramsOnly) {
  scratch_.WriteFile("bin/start.sh", "#!/bin/sh\nexit 0\n");
  scratch_.WriteFile("data.bin", "plain data");
  for (const char* name : {"bin/start.sh", "data.bin"}) {
    // Each file is opened and denied execution, which sets up the banned state the work must lift.
    auto file = filesystem_.OpenSharedFile(scratch_.Path(), name, file::OpenMode::OpenExisting,
                                           false, 0, 0);
    ASSERT_TRUE(file->DenyExecute());
  }
  // Confirms the ban holds before the work runs, so a later true can only come from the work.
  ASSERT_FALSE(IsExecutable("bin/start.sh"));
  transfer_->package = std::make_shared<ListedPackage>(
      std::vector<std::pair<std::string, uint64_t>>{{"data.bin", 10}, {"bin/start.sh", 17}});
  const WorkStatus status = std::make_shared<AllowExecuteWork>(transfer_)->Run();
  EXPECT_EQ(status.result, WorkResult::Success);
  // The script with a shebang gets execute back; the plain data file does not, although it is in
  // the same list.
  EXPECT_TRUE(IsExecutable("bin/start.sh"));
  EXPECT_FALSE(IsExecutable("data.bin"));
}

TEST_F(AllowExecuteWorkTest, FailuresAreClassified) {
  // No package: a broken work order.
  const WorkStatus noPackage = std::make_shared<AllowExecuteWork>(transfer_)->Run();
  EXPECT_EQ(noPackage.result, WorkResult::FatalError);
  ASSERT_TRUE(ErrorData(noPackage));
  EXPECT_EQ(ErrorData(noPackage)->ToString(),
            "error|9|AllowExecuteWork::ExecuteTask has no package");

  // A missing file and a path that would leave the destination are file access errors; the
  // outside file is not touched.
  const fs::path outside = scratch_.WriteFile("../kiv-allow-execute-outside.sh", "#!/bin/sh\n");
  // Owner read and write only, so any execute bit found later could only have come from the work.
  fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_write);
  for (const char* path : {"missing.sh", "../kiv-allow-execute-outside.sh"}) {
    SCOPED_TRACE(path);
    transfer_->package =
        std::make_shared<ListedPackage>(std::vector<std::pair<std::string, uint64_t>>{{path, 10}});
    const WorkStatus status = std::make_shared<AllowExecuteWork>(transfer_)->Run();
    EXPECT_EQ(status.result, WorkResult::FatalError);
    // Both failures carry TransferFileExceptionData and are classed as FileAccessError.
    auto data = std::dynamic_pointer_cast<TransferFileExceptionData>(status.data);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->ToTransferError(), TransferError::FileAccessError);
  }
  EXPECT_EQ(fs::status(outside).permissions() & fs::perms::owner_exec, fs::perms::none);
  // Removed here, since it lies outside the scratch folder and would outlive it.
  fs::remove(outside);
}

// Files this run closed and found no program are not opened again: one that is a program by
// its head keeps the ban when an earlier look found none (the look stands for the file), and
// one that has gone since fails the lifting as a missing file does.
TEST_F(AllowExecuteWorkTest, FilesCheckedAtCloseAreNotOpenedAgain) {
  scratch_.WriteFile("a.sh", "#!/bin/sh\nexit 0\n");
  scratch_.WriteFile("b.sh", "#!/bin/sh\nexit 0\n");
  transfer_->package = std::make_shared<ListedPackage>(
      std::vector<std::pair<std::string, uint64_t>>{{"a.sh", 17}, {"b.sh", 17}});
  // The noted results win over the files' own heads: a.sh keeps the ban although it starts with a
  // shebang, and b.sh gets execute.
  transfer_->NoteProgramCheck("a.sh", false);
  transfer_->NoteProgramCheck("b.sh", true);
  EXPECT_EQ(std::make_shared<AllowExecuteWork>(transfer_)->Run().result, WorkResult::Success);
  EXPECT_FALSE(IsExecutable("a.sh"));
  EXPECT_TRUE(IsExecutable("b.sh"));

  fs::remove(scratch_ / "a.sh");
  // a.sh was noted as no program, yet its removal still makes the run fail, classed as a missing
  // file.
  const WorkStatus gone = std::make_shared<AllowExecuteWork>(transfer_)->Run();
  EXPECT_EQ(gone.result, WorkResult::FatalError);
  auto data = std::dynamic_pointer_cast<TransferFileExceptionData>(gone.data);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->ToTransferError(), TransferError::FileAccessError);
}

// The same folder and file system, for the step that makes the destination.
using PrepareDestinationWorkTest = AllowExecuteWorkTest;

TEST_F(PrepareDestinationWorkTest, CreatesTheFolderOrSaysWhyNot) {
  // A regular file where the third case asks for a folder.
  scratch_.WriteFile("a-file", "in the way");
  struct Case {
    const char* name;
    std::string destination;
    WorkResult result;
    TransferError error;
  };
  // Missing parents are created and an existing folder is accepted. A file in the way gives
  // FileAccessError, and the destination "?" gives InternalError.
  const Case kCases[] = {
      {"missing with parents", (scratch_ / "x/y/dest").string(), WorkResult::Success,
       TransferError::None},
      {"existing", scratch_.Path().string(), WorkResult::Success, TransferError::None},
      {"a file in the way", (scratch_ / "a-file").string(), WorkResult::FatalError,
       TransferError::FileAccessError},
      {"not given", "?", WorkResult::FatalError, TransferError::InternalError},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    transfer_->params.destPath = c.destination;
    const WorkStatus status = std::make_shared<PrepareDestinationWork>(transfer_)->Run();
    EXPECT_EQ(status.result, c.result);
    auto data = std::dynamic_pointer_cast<TransferStatusData>(status.data);
    // A successful run may carry no data; a null pointer counts as None.
    EXPECT_EQ(data ? data->ToTransferError() : TransferError::None, c.error);
    if (c.result == WorkResult::Success) {
      // On success the destination must exist as a folder afterwards.
      EXPECT_TRUE(fs::is_directory(c.destination));
    }
  }
}

}  // namespace
}  // namespace kiv
