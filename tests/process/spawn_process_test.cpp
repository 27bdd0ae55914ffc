// Starts real programs (small shell scripts) and checks what they were given: their arguments,
// their working folder, the elevation wrapper and the failures that count as a failed launch.
#include "kiv/process/posix/spawn_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file/scratch_folder.h"

namespace kiv::process::posix {
namespace {

namespace fs = std::filesystem;
using file::testing::ScratchFolder;

// What a recording script saw: its working folder, then $0 and its arguments.
struct Record {
  // The folder as printed by pwd -P, with symlinks resolved, which is why the tests compare it
  // with fs::canonical rather than the raw scratch path.
  std::string cwd;
  // Element 0 is $0 as the shell saw it, followed by each argument in order; because every value
  // ends in a NUL instead of being split on whitespace, empty arguments and embedded newlines come
  // back as they were.
  std::vector<std::string> argv;
};

// A script that writes its working folder and its arguments (NUL-separated) to recordFile.
fs::path WriteRecorder(const fs::path& script, const fs::path& recordFile) {
  // Missing parent folders are created, so callers can put the script in nested folders whose
  // names contain spaces.
  fs::create_directories(script.parent_path());
  // The record path sits inside single quotes in the script, so it must not itself contain a
  // single quote; pwd -P goes on its own first line, then printf ends $0 and each argument with a
  // NUL.
  std::ofstream(script) << "#!/bin/sh\n"
                        << "{ pwd -P; printf '%s\\0' \"$0\" \"$@\"; } > '" << recordFile.string()
                        << "'\n";
  // owner_all replaces the mode with read, write and execute for the owner only, which makes the
  // script launchable.
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// Returns an empty Record while the text has no newline, for example when the script has not
// written yet; the polling test relies on this to retry. Example: text "/d\nA\0b\0" gives cwd "/d"
// and argv {"A", "b"}.
Record ReadRecord(const fs::path& recordFile) {
  const std::string text = ScratchFolder::ReadFile(recordFile);
  Record record;
  const size_t newline = text.find('\n');
  if (newline == std::string::npos) return record;
  record.cwd = text.substr(0, newline);
  size_t start = newline + 1;
  while (start < text.size()) {
    const size_t end = text.find('\0', start);
    // printf ends every value with a NUL, so an empty argument shows up here as an empty string
    // between two NULs.
    record.argv.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return record;
}

// Sets an environment variable for the object's lifetime. On destruction it puts back the previous
// value, or removes the variable if it had none. Only the name pointer is kept, so the name must
// outlive the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    const char* old = getenv(name);
    if (old != nullptr) old_ = old;
    // hadOld_ separates an unset variable from one set to an empty string, so the destructor can
    // restore either case exactly.
    hadOld_ = old != nullptr;
    // The final 1 tells setenv to overwrite an existing value instead of leaving it in place.
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (hadOld_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool hadOld_ = false;
};

// These arguments are ones a shell would split, expand, glob or end early: spaces, both quote
// kinds, a backslash, an empty string, $HOME, *, ; and |, and a newline. Each must reach the
// program byte for byte, and the program must start in its own folder, whose name contains a
// space.
TEST(SpawnProcessTest, ArgumentsArriveIntactInTheProgramsFolder) {
  ScratchFolder scratch;
  const fs::path record = scratch / "record";
  const fs::path script = WriteRecorder(scratch / "my programs" / "run me.sh", record);
  const std::vector<std::string> arguments = {
      "/id",   "a b", "/name", "say \"hi\" 'there'", "/skin", "skins/x\\y/run.sh", "/log", "",
      "$HOME", "*",   "a;b|c", "line\nbreak",
  };

  SpawnProcess process(script.string());
  // The arguments are (wait, elevate, arguments); waiting guarantees the record is complete before
  // it is read.
  ASSERT_TRUE(process.RunProcess(true, false, arguments));

  const Record seen = ReadRecord(record);
  EXPECT_EQ(seen.cwd, fs::canonical(script.parent_path()).string());
  ASSERT_FALSE(seen.argv.empty());
  // $0 is the program path exactly as it was given to SpawnProcess.
  EXPECT_EQ(seen.argv.front(), script.string());
  EXPECT_EQ(std::vector<std::string>(seen.argv.begin() + 1, seen.argv.end()), arguments);
}

// A relative program path is resolved against the caller's working folder. The program then runs
// in scratch/bin and receives an absolute $0.
TEST(SpawnProcessTest, RelativePathStillNamesTheProgramInItsFolder) {
  ScratchFolder scratch;
  const fs::path record = scratch / "record";
  WriteRecorder(scratch / "bin" / "tool.sh", record);
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process, so it is restored before any assertion that
  // could return early and leave later tests in the wrong folder.
  fs::current_path(scratch.Path());

  SpawnProcess process("bin/tool.sh");
  const bool started = process.RunProcess(true, false, {"x"});
  fs::current_path(before);

  ASSERT_TRUE(started);
  const Record seen = ReadRecord(record);
  EXPECT_EQ(seen.cwd, fs::canonical(scratch / "bin").string());
  EXPECT_EQ(seen.argv, (std::vector<std::string>{
                           (fs::canonical(scratch.Path()) / "bin/tool.sh").string(), "x"}));
}

// The script exits with status 3, yet RunProcess still returns true: a nonzero exit status does
// not count as a failed launch, and waiting only blocks until the program ends.
TEST(SpawnProcessTest, WaitReturnsAfterTheProgramEndedWhateverItsStatus) {
  ScratchFolder scratch;
  const fs::path done = scratch / "done";
  const fs::path script = scratch.WriteFile(
      "slow.sh", "#!/bin/sh\nsleep 0.3\necho done > '" + done.string() + "'\nexit 3\n");
  fs::permissions(script, fs::perms::owner_all);

  SpawnProcess process(script.string());
  EXPECT_TRUE(process.RunProcess(true, false, {}));
  // With wait, the program has finished writing before RunProcess returns.
  EXPECT_EQ(ScratchFolder::ReadFile(done), "done\n");
}

// With wait false, RunProcess may return before the script runs. The test polls the record every
// 20 ms for up to 20 seconds.
TEST(SpawnProcessTest, WithoutWaitTheProgramRunsOnItsOwn) {
  ScratchFolder scratch;
  const fs::path record = scratch / "record";
  const fs::path script = WriteRecorder(scratch / "bg.sh", record);

  SpawnProcess process(script.string());
  ASSERT_TRUE(process.RunProcess(false, false, {"bg"}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Fewer than two entries means $0 and "bg" are not both written yet, or the file is not there
  // yet.
  while (ReadRecord(record).argv.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(ReadRecord(record).argv, (std::vector<std::string>{script.string(), "bg"}));
}

// Ignored signals and the blocked mask survive fork and exec. The parent ignores SIGPIPE and
// blocks SIGUSR1, and the child must report neither in /proc/self/status.
TEST(SpawnProcessTest, TheProgramStartsWithDefaultSignals) {
  ScratchFolder scratch;
  const fs::path record = scratch / "signals";
  const fs::path script = scratch.WriteFile(
      "signals.sh",
      "#!/bin/sh\nexec grep -E '^Sig(Ign|Blk)' /proc/self/status > '" + record.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);

  // What an updater may well have set for itself: SIGPIPE ignored, a signal blocked.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigset_t previousMask;
  // The mask belongs to each thread, and fork copies the calling thread's mask, so the child would
  // inherit SIGUSR1 blocked unless the launch resets it.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &previousMask), 0);

  SpawnProcess process(script.string());
  const bool started = process.RunProcess(true, false, {});
  // Both settings are restored before the assertions, so a failure cannot leave them altered for
  // later tests.
  sigaction(SIGPIPE, &previous, nullptr);
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

  ASSERT_TRUE(started);
  std::istringstream lines(ScratchFolder::ReadFile(record));
  std::string blockedName, blocked, ignoredName, ignored;
  // In /proc/self/status the SigBlk line comes before SigIgn, and each line splits into a name
  // token and a hexadecimal mask.
  lines >> blockedName >> blocked >> ignoredName >> ignored;
  EXPECT_EQ(blockedName + blocked, "SigBlk:0000000000000000");
  // Signals 1 to 31 (bits 0 to 30); glibc keeps its own two real-time signals (32, 33) ignored in
  // any child.
  ASSERT_EQ(ignoredName, "SigIgn:");
  // On failure, the raw mask is printed to show which bit was set.
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & 0x7fffffffull, 0u) << ignored;
}

// The script checks whether descriptor 50 exists in its own process. RunProcess must not pass that
// descriptor to the program, even though it is inheritable in the parent.
TEST(SpawnProcessTest, TheProgramInheritsNoOtherFiles) {
  ScratchFolder scratch;
  const fs::path record = scratch / "files";
  const fs::path script = scratch.WriteFile(
      "files.sh", "#!/bin/sh\nif [ -e /proc/$$/fd/50 ]; then echo open; else echo closed; fi > '" +
                      record.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  // A descriptor left inheritable, as a library might leave one.
  const int fd = ::open(script.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // A descriptor made by dup2 never has close-on-exec set, whatever flags the original had, so
  // descriptor 50 really is inheritable.
  ASSERT_EQ(::dup2(fd, 50), 50);
  ::close(fd);

  SpawnProcess process(script.string());
  const bool started = process.RunProcess(true, false, {});
  ::close(50);
  // Descriptor 50 is closed before asserting, so a failure does not leak it into later tests.
  ASSERT_TRUE(started);
  EXPECT_EQ(ScratchFolder::ReadFile(record), "closed\n");
}

// Every case must return false both with and without waiting. In the last case the exec failure
// has to be detected at launch, because with wait false there is no exit to wait for.
TEST(SpawnProcessTest, MissingOrNotExecutableProgramIsAFailedLaunch) {
  ScratchFolder scratch;
  const fs::path plain = scratch.WriteFile("plain.sh", "#!/bin/sh\nexit 0\n");
  // Read and write only, with no execute bit.
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path folder = scratch / "folder";
  fs::create_directories(folder);
  // A folder with execute permission can be searched, but it still cannot be run as a program.
  fs::permissions(folder, fs::perms::owner_all);
  // Executable, but its interpreter does not exist: the exec itself fails.
  const fs::path badInterpreter = scratch.WriteFile("bad.sh", "#!/nonexistent/interpreter\n");
  fs::permissions(badInterpreter, fs::perms::owner_all);

  struct Case {
    const char* name;
    std::string path;
  };
  const Case kCases[] = {
      {"missing", (scratch / "missing.sh").string()},
      {"not executable", plain.string()},
      {"a folder", folder.string()},
      {"empty path", ""},
      {"exec fails", badInterpreter.string()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SpawnProcess process(c.path);
    EXPECT_FALSE(process.RunProcess(true, false, {}));
    EXPECT_FALSE(process.RunProcess(false, false, {}));
  }
}

// FindPkexec searches PATH. The first block puts a recording pkexec first on PATH. The second
// points PATH at a folder that does not exist, where asking for elevation still launches the
// program directly and succeeds.
TEST(SpawnProcessTest, ElevationGoesThroughPkexecOnlyWhenAskedAndInstalled) {
  ScratchFolder scratch;
  const fs::path record = scratch / "record";
  const fs::path pkexecRecord = scratch / "pkexec-record";
  const fs::path program = WriteRecorder(scratch / "app" / "app.sh", record);
  // A stand-in pkexec that notes its arguments and runs the program as the real one would.
  const fs::path pkexec =
      scratch.WriteFile("fakebin/pkexec", "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" +
                                              pkexecRecord.string() + "'\nexec \"$@\"\n");
  fs::permissions(pkexec, fs::perms::owner_all);

  {
    // The ScopedEnvironment restores PATH when this block ends.
    ScopedEnvironment path("PATH", (scratch / "fakebin").string() + ":/usr/bin:/bin");
    EXPECT_EQ(SpawnProcess::FindPkexec(), pkexec.string());

    SpawnProcess process(program.string());
    ASSERT_TRUE(process.RunProcess(true, false, {"/id", "x"}));
    EXPECT_FALSE(fs::exists(pkexecRecord)) << "elevate false never uses pkexec";

    ASSERT_TRUE(process.RunProcess(true, true, {"/id", "x"}));
    // pkexec receives the program path and then the arguments, with nothing of its own in between:
    // "app.sh\0/id\0x\0" with the full program path.
    EXPECT_EQ(ScratchFolder::ReadFile(pkexecRecord),
              program.string() + '\0' + "/id" + '\0' + "x" + '\0');
    EXPECT_EQ(ReadRecord(record).argv, (std::vector<std::string>{program.string(), "/id", "x"}));
  }
  {
    // Files from the first block are removed so that their absence below proves that neither
    // pkexec nor an earlier run wrote them.
    fs::remove(pkexecRecord);
    fs::remove(record);
    ScopedEnvironment path("PATH", (scratch / "nowhere").string());
    EXPECT_EQ(SpawnProcess::FindPkexec(), "");
    SpawnProcess process(program.string());
    // Asking for elevation without pkexec installed still counts as a successful launch.
    ASSERT_TRUE(process.RunProcess(true, true, {"y"}));
    EXPECT_FALSE(fs::exists(pkexecRecord));
    EXPECT_EQ(ReadRecord(record).argv, (std::vector<std::string>{program.string(), "y"}));
  }
}

}  // namespace
}  // namespace kiv::process::posix
