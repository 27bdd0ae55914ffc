// Starting a program with posix_spawn in its own folder, through pkexec when elevated.
#include "kiv/process/posix/spawn_process.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace kiv::process::posix {

namespace {

namespace fs = std::filesystem;

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // The program starts with every signal at its default and none blocked, whatever this process
  // (an ignored SIGPIPE, a thread's blocked signals) had set for itself.
  bool ResetSignals() {
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    return ok_ && posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
           posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
           posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) ==
               0;
  }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

bool WaitFor(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

SpawnProcess::SpawnProcess(std::string path) : SimpleProcess(std::move(path)) {}

std::string SpawnProcess::FindPkexec() {
  const char* pathVariable = std::getenv("PATH");
  if (pathVariable == nullptr) return std::string();
  std::stringstream folders(pathVariable);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    const std::string candidate = (fs::path(folder) / "pkexec").string();
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::string();
}

bool SpawnProcess::RunProcess(bool wait, bool elevate, const std::vector<std::string>& arguments) {
  if (path().empty()) return false;
  // The child starts in the program's folder, so a relative path would no longer name it.
  std::error_code ec;
  const fs::path program = fs::absolute(path(), ec);
  if (ec || !IsExecutableFile(program.string())) return false;
  const std::string folder = program.parent_path().string();

  std::vector<std::string> argv;
  const std::string pkexec = elevate ? FindPkexec() : std::string();
  if (!pkexec.empty()) argv.push_back(pkexec);
  argv.push_back(program.string());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> argvPointers;
  for (std::string& argument : argv) argvPointers.push_back(argument.data());
  argvPointers.push_back(nullptr);

  FileActions actions;
  if (!actions.ok()) return false;
  if (posix_spawn_file_actions_addchdir_np(actions.get(), folder.c_str()) != 0) return false;
  // Like a program started by the shell, it gets standard input, output and error only: none of
  // the updater's files or sockets stay open (and busy) while it runs.
  if (posix_spawn_file_actions_addclosefrom_np(actions.get(), 3) != 0) return false;

  SpawnAttributes attributes;
  if (!attributes.ResetSignals()) return false;

  pid_t pid = 0;
  // glibc reports a failed chdir or exec in the child as the result of posix_spawn itself.
  if (::posix_spawn(&pid, argvPointers[0], actions.get(), attributes.get(), argvPointers.data(),
                    environ) != 0) {
    return false;
  }
  if (wait) return WaitFor(pid);
  // Nobody waits for a program started without wait; reap it so it does not stay a zombie.
  std::thread([pid] { WaitFor(pid); }).detach();
  return true;
}

}  // namespace kiv::process::posix
