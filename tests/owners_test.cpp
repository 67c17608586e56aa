// The owners of descriptors and child processes: nothing closed twice,
// nothing left running, nothing left unreaped.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "io/child_process.h"
#include "io/file_descriptor.h"

extern char** environ;

namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

// Whether `pid` is still ours to reap (running or a zombie), without
// reaping it.
bool IsUnreaped(pid_t pid) {
  siginfo_t info;
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

pid_t Spawn(std::vector<const char*> argv) {
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv.data()), environ), 0);
  return pid;
}

TEST(FileDescriptorTest, MovedFromOwnerClosesNothing) {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    FileDescriptor first(fd);
    FileDescriptor second(std::move(first));
    FileDescriptor third;
    third = std::move(second);
    EXPECT_FALSE(first.IsOpen());
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(third.Get(), fd);
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd));
  // A descriptor that reuses the number is not closed by an old owner.
  int again = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(again, fd);
  FileDescriptor moved_away(::dup(again));
  { FileDescriptor gone(std::move(moved_away)); }
  EXPECT_TRUE(IsOpen(again));
  ::close(again);
}

TEST(FileDescriptorTest, AssigningClosesWhatWasOwned) {
  int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC), b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  FileDescriptor owner(a);
  owner = FileDescriptor(b);
  EXPECT_FALSE(IsOpen(a));
  EXPECT_TRUE(IsOpen(b));
  EXPECT_TRUE(owner.Close());
  EXPECT_FALSE(IsOpen(b));
  EXPECT_TRUE(owner.Close());  // closing twice is a no-op
}

TEST(ChildProcessTest, DestroyedChildIsReaped) {
  pid_t pid = Spawn({"/bin/true"});
  { ChildProcess child(pid, IfAbandoned::kFinish); }
  EXPECT_FALSE(IsUnreaped(pid));
}

TEST(ChildProcessTest, WaitTellsTheExitStatus) {
  ChildProcess ok(Spawn({"/bin/true"}), IfAbandoned::kFinish);
  ChildProcess failed(Spawn({"/bin/false"}), IfAbandoned::kFinish);
  EXPECT_TRUE(ok.WaitSucceeded());
  EXPECT_FALSE(failed.WaitSucceeded());
  EXPECT_FALSE(failed.IsRunning());
}

// A child that would never end by itself (it sleeps far longer than the
// test may take) must be ended when its owner abandons it; the owner's
// destructor must not wait for it. The future is a hang guard.
TEST(ChildProcessTest, AbandonedChildIsEnded) {
  for (bool by_assignment : {false, true}) {
    SCOPED_TRACE(by_assignment ? "replaced by assignment" : "destroyed");
    pid_t pid = Spawn({"/bin/sleep", "100000"});
    auto abandoned = std::async(std::launch::async, [pid, by_assignment] {
      ChildProcess child(pid, IfAbandoned::kKill);
      if (by_assignment) child = ChildProcess(Spawn({"/bin/true"}), IfAbandoned::kFinish);
    });
    if (abandoned.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ::kill(pid, SIGKILL);  // lets the owner's wait return, so the test can fail instead of hang
      FAIL() << "the abandoned child was not ended";
    }
    EXPECT_FALSE(IsUnreaped(pid));
  }
}

TEST(ChildProcessTest, MovedFromOwnerReapsNothing) {
  pid_t pid = Spawn({"/bin/true"});
  ChildProcess first(pid, IfAbandoned::kFinish);
  ChildProcess second(std::move(first));
  EXPECT_FALSE(first.IsRunning());
  first.Abandon();  // owns nothing: must not touch the child
  EXPECT_TRUE(IsUnreaped(pid));
  EXPECT_TRUE(second.WaitSucceeded());
}

}  // namespace
