// Runs a piece of a test in a child process, optionally with a small file system of its own
// (a tmpfs or a ramfs) mounted in a private mount namespace (as root, or through a user
// namespace), so a test can fill a disk or limit the process without touching the machine or the
// test runner. Skips when that is not allowed here.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace kiv::file::testing {

struct ChildOutcome {
  enum Kind { Passed, Failed, Skipped } kind;
  std::string message;
};

namespace detail {

inline bool WriteProcFile(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// Answers an empty string once a file system of type (with options) is mounted at mountPoint,
// else why not.
inline std::string MountPrivate(const std::filesystem::path& mountPoint, const std::string& type,
                                const std::string& options) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWNS) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return std::string("no mount namespace: ") + std::strerror(errno);
    }
    // Files stay owned by the real user inside the namespace.
    WriteProcFile("/proc/self/setgroups", "deny");
    if (!WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
      return "cannot map the user into the user namespace";
    }
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("cannot make mounts private: ") + std::strerror(errno);
  }
  if (mount(type.c_str(), mountPoint.c_str(), type.c_str(), 0, options.c_str()) != 0) {
    return "cannot mount a " + type + ": " + std::strerror(errno);
  }
  return std::string();
}

}  // namespace detail

// Runs prepare, then body, in a child bounded to 60 s. Each answers an empty string on success
// or what went wrong; a message from prepare skips the test instead of failing it.
inline ChildOutcome RunInChild(const std::function<std::string()>& prepare,
                               const std::function<std::string()>& body) {
  int channel[2];
  if (pipe(channel) != 0) return {ChildOutcome::Failed, "pipe failed"};
  const pid_t child = fork();
  if (child < 0) return {ChildOutcome::Failed, "fork failed"};
  if (child == 0) {
    close(channel[0]);
    alarm(60);
    int code = 0;
    std::string message = prepare();
    if (!message.empty()) {
      code = 77;
    } else {
      try {
        message = body();
      } catch (const std::exception& e) {
        message = std::string("unexpected exception: ") + e.what();
      } catch (...) {
        // Not a std::exception: the child still fails, with a message.
        message = "unexpected exception";
      }
      code = message.empty() ? 0 : 1;
    }
    if (!message.empty() && write(channel[1], message.data(), message.size()) < 0) code = 2;
    close(channel[1]);
    _exit(code);
  }
  close(channel[1]);
  std::string message;
  char buffer[512];
  for (;;) {
    const ssize_t got = read(channel[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    message.append(buffer, static_cast<size_t>(got));
  }
  close(channel[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {ChildOutcome::Passed, message};
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return {ChildOutcome::Skipped, message};
  if (WIFSIGNALED(status)) {
    message += " (child ended by signal " + std::to_string(WTERMSIG(status)) + ")";
  }
  return {ChildOutcome::Failed, message};
}

// body runs in a child that sees a private file system of type ("tmpfs", "ramfs") with options
// at mountPoint.
inline ChildOutcome RunWithPrivateMount(const std::filesystem::path& mountPoint,
                                        const std::string& type, const std::string& options,
                                        const std::function<std::string()>& body) {
  return RunInChild([&] { return detail::MountPrivate(mountPoint, type, options); }, body);
}

inline ChildOutcome RunWithPrivateTmpfs(const std::filesystem::path& mountPoint,
                                        const std::string& sizeOption,
                                        const std::function<std::string()>& body) {
  return RunWithPrivateMount(mountPoint, "tmpfs", sizeOption, body);
}

}  // namespace kiv::file::testing
