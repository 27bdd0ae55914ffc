// The destination lock: who may hold it beside whom, that it sits on the folder itself (so any
// program flocking the folder sees it), and that it goes with its object or its process.
#include "kiv/file/posix/destination_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "file/scratch_folder.h"

namespace kiv::file::posix {
namespace {

using Mode = DestinationLock::Mode;

const char* Name(Mode mode) { return mode == Mode::Shared ? "shared" : "exclusive"; }

// Whether a plain flock on a fresh descriptor of the folder would be granted now, as another
// program that knows nothing of DestinationLock would ask.
bool RawFlockGranted(const std::filesystem::path& folder, int operation) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) ADD_FAILURE() << "cannot open " << folder << ": " << std::strerror(errno);
  const bool granted = fd >= 0 && flock(fd, operation | LOCK_NB) == 0;
  if (fd >= 0) close(fd);
  return granted;
}

// Taken without waiting: true when granted; a failure (not mere contention) fails the test.
bool Granted(const std::filesystem::path& folder, Mode mode) {
  std::string failure = "left over";
  const bool granted = DestinationLock::TryAcquire(folder.string(), mode, &failure).has_value();
  EXPECT_EQ(failure, "") << folder;
  return granted;
}

// Another process that takes the lock on folder and holds it until it is told to end (it then
// _exit()s, so no destructor lets go of the lock; only the kernel does) or is killed.
class Holder {
 public:
  Holder(const std::filesystem::path& folder, Mode mode) {
    int up[2];
    int down[2];
    if (pipe(up) != 0 || pipe(down) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      std::string failure;
      std::optional<DestinationLock> lock =
          DestinationLock::TryAcquire(folder.string(), mode, &failure);
      const char taken = lock ? 'y' : 'n';
      if (write(up[1], &taken, 1) != 1) _exit(3);
      char word = 0;
      // Returns on the word, or when the test process goes and its end of the pipe closes.
      if (read(down[0], &word, 1) < 0) _exit(4);
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    down_ = down[1];
    char taken = 0;
    taken_ = read(up[0], &taken, 1) == 1 && taken == 'y';
    close(up[0]);
  }
  ~Holder() {
    if (pid_ > 0) Kill();
    if (down_ >= 0) close(down_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool Taken() const { return taken_; }

  // Ends the holder by _exit(), or by SIGKILL; returns once it is gone.
  void Exit() {
    const char word = 'x';
    EXPECT_EQ(write(down_, &word, 1), 1);
    Reap();
  }
  void Kill() {
    kill(pid_, SIGKILL);
    Reap();
  }

 private:
  void Reap() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int down_ = -1;
  bool taken_ = false;
};

class DestinationLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(scratch_ / "a" / "sub");
    std::filesystem::create_directories(scratch_ / "b");
  }
  std::filesystem::path A() const { return scratch_ / "a"; }

  testing::ScratchFolder scratch_;
};

TEST_F(DestinationLockTest, WhoMayHoldItBesideWhom) {
  const struct {
    Mode held;
    Mode asked;
    bool granted;
  } cases[] = {
      {Mode::Exclusive, Mode::Exclusive, false},
      {Mode::Exclusive, Mode::Shared, false},
      {Mode::Shared, Mode::Exclusive, false},
      {Mode::Shared, Mode::Shared, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(Name(c.held)) + " held, " + Name(c.asked) + " asked");
    // In this process: flock locks belong to the open descriptor, so two acquisitions here are
    // as separate as two programs (a per-process lock would let the second through).
    std::string failure;
    std::optional<DestinationLock> first =
        DestinationLock::TryAcquire(A().string(), c.held, &failure);
    ASSERT_TRUE(first) << failure;
    EXPECT_EQ(Granted(A(), c.asked), c.granted);
    // And from another process.
    Holder other(A(), c.asked);
    EXPECT_EQ(other.Taken(), c.granted);
  }
}

TEST_F(DestinationLockTest, TheLockIsAFlockOnTheFolderItself) {
  std::string failure;
  {
    const auto exclusive = DestinationLock::TryAcquire(A().string(), Mode::Exclusive, &failure);
    ASSERT_TRUE(exclusive) << failure;
    EXPECT_FALSE(RawFlockGranted(A(), LOCK_SH));
    // Not on the folder above it, nor on one inside it.
    EXPECT_TRUE(RawFlockGranted(scratch_.Path(), LOCK_EX));
    EXPECT_TRUE(RawFlockGranted(A() / "sub", LOCK_EX));
  }
  const auto shared = DestinationLock::TryAcquire(A().string(), Mode::Shared, &failure);
  ASSERT_TRUE(shared) << failure;
  EXPECT_FALSE(RawFlockGranted(A(), LOCK_EX));
  EXPECT_TRUE(RawFlockGranted(A(), LOCK_SH));
}

TEST_F(DestinationLockTest, FoldersAreIndependentEvenWhenNested) {
  const struct {
    const char* first;
    const char* second;
  } cases[] = {{"a", "b"}, {"a", "a/sub"}, {"a/sub", "a"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    std::string failure;
    const auto first =
        DestinationLock::TryAcquire((scratch_ / c.first).string(), Mode::Exclusive, &failure);
    ASSERT_TRUE(first) << failure;
    EXPECT_TRUE(Granted(scratch_ / c.second, Mode::Exclusive));
    EXPECT_FALSE(Granted(scratch_ / c.first, Mode::Exclusive));
  }
}

TEST_F(DestinationLockTest, GoesWithItsLastOwnerNotWithAMovedFromOne) {
  std::string failure;
  std::optional<DestinationLock> lock =
      DestinationLock::TryAcquire(A().string(), Mode::Exclusive, &failure);
  ASSERT_TRUE(lock) << failure;
  {
    const DestinationLock moved = std::move(*lock);
    lock.reset();  // the moved-from object goes; the lock stays with moved
    EXPECT_EQ(moved.Folder(), A().string());
    EXPECT_FALSE(Granted(A(), Mode::Exclusive));
  }
  EXPECT_TRUE(Granted(A(), Mode::Exclusive));

  // Assigning over a held lock lets go of the folder it held.
  std::optional<DestinationLock> onA =
      DestinationLock::TryAcquire(A().string(), Mode::Exclusive, &failure);
  std::optional<DestinationLock> onB =
      DestinationLock::TryAcquire((scratch_ / "b").string(), Mode::Exclusive, &failure);
  ASSERT_TRUE(onA && onB) << failure;
  *onA = std::move(*onB);
  EXPECT_TRUE(Granted(A(), Mode::Exclusive));
  EXPECT_FALSE(Granted(scratch_ / "b", Mode::Exclusive));
}

TEST_F(DestinationLockTest, TheKernelLetsGoWhenTheHoldingProcessDies) {
  const struct {
    const char* how;
    void (Holder::*end)();
  } cases[] = {{"_exit", &Holder::Exit}, {"SIGKILL", &Holder::Kill}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Holder holder(A(), Mode::Exclusive);
    ASSERT_TRUE(holder.Taken());
    EXPECT_FALSE(Granted(A(), Mode::Shared));
    (holder.*c.end)();
    EXPECT_TRUE(Granted(A(), Mode::Exclusive));
  }
}

TEST_F(DestinationLockTest, AcquireWaitsForTheHolderToEnd) {
  Holder holder(A(), Mode::Exclusive);
  ASSERT_TRUE(holder.Taken());
  std::atomic<bool> asking{false};
  std::optional<DestinationLock> waited;
  std::string failure = "left over";
  std::thread waiter([&] {
    asking = true;
    waited = DestinationLock::Acquire(A().string(), Mode::Exclusive, &failure);
  });
  while (!asking) std::this_thread::yield();
  // Gives the waiter time to block in flock; were it not there yet, it finds the folder free.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  holder.Exit();
  waiter.join();
  ASSERT_TRUE(waited) << failure;
  EXPECT_EQ(failure, "");
  EXPECT_FALSE(RawFlockGranted(A(), LOCK_SH));
}

TEST_F(DestinationLockTest, AWaiterWhoseFolderWasReplacedLocksTheNewOne) {
  std::string failure;
  std::optional<DestinationLock> first =
      DestinationLock::TryAcquire(A().string(), Mode::Exclusive, &failure);
  ASSERT_TRUE(first) << failure;
  std::atomic<bool> asking{false};
  std::optional<DestinationLock> waited;
  std::thread waiter([&] {
    asking = true;
    std::string why;
    waited = DestinationLock::Acquire(A().string(), Mode::Exclusive, &why);
  });
  while (!asking) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The first writer moves its folder away and a new one takes its path before it lets go.
  std::filesystem::rename(A(), scratch_ / "a.old");
  std::filesystem::create_directory(A());
  first.reset();
  waiter.join();
  ASSERT_TRUE(waited);
  EXPECT_FALSE(RawFlockGranted(A(), LOCK_SH));
  EXPECT_TRUE(RawFlockGranted(scratch_ / "a.old", LOCK_EX));
}

TEST_F(DestinationLockTest, AFolderThatCannotBeLockedIsAFailureNotContention) {
  const std::filesystem::path file = scratch_.WriteFile("file", "x");
  const struct {
    std::filesystem::path folder;
    const char* says;
  } cases[] = {
      {scratch_ / "missing", "does not exist"},
      {file, "cannot be opened for locking: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    for (const bool wait : {false, true}) {
      std::string failure;
      const auto lock = wait ? DestinationLock::Acquire(c.folder.string(), Mode::Exclusive, &failure)
                             : DestinationLock::TryAcquire(c.folder.string(), Mode::Exclusive,
                                                           &failure);
      EXPECT_FALSE(lock);
      EXPECT_EQ(failure, "\"" + c.folder.string() + "\" " + c.says);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "missing"));
}

}  // namespace
}  // namespace kiv::file::posix
