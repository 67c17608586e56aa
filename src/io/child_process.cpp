#include "io/child_process.h"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "base/failure.h"

namespace {

// The children owned anywhere in the process. Process-wide because a
// second Ctrl-C reaches the process, not a run, and must end every child it
// started, wherever that was. A pid leaves only once its child has died
// and before it is reaped, so that it never names another process.
class Children {
 public:
  // Calls `spawn` and keeps the pid it returns, unless every child has
  // been ended; then returns -1 without calling it.
  pid_t Start(const std::function<pid_t()>& spawn) {
    std::lock_guard lock(mutex_);
    if (ended_) return -1;
    pid_t pid = spawn();
    if (pid > 0) pids_.push_back(pid);  // reserved room: never throws
    return pid;
  }
  // Room for one more pid, so that Start() needs no memory.
  bool Reserve() {
    std::lock_guard lock(mutex_);
    try {
      pids_.reserve(pids_.size() + 1);
    } catch (...) {
      return false;
    }
    return true;
  }
  void Forget(pid_t pid) {
    std::lock_guard lock(mutex_);
    pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end());
  }
  // Kills each child's group and reaps each child, so that none is left
  // even as a zombie. No owner can reap one meanwhile (it would have to
  // forget it first), and the process ends before any owner could go on.
  void EndAll() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    for (pid_t pid : pids_) ::kill(-pid, SIGKILL);
    for (pid_t pid : pids_) {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

 private:
  std::mutex mutex_;
  std::vector<pid_t> pids_;
  bool ended_ = false;
};

Children& TheChildren() {
  static Children children;
  return children;
}

// Waits until `pid` has died, leaves it for the owner alone, then reaps it.
// The status, or -1 with errno set.
int Reap(pid_t pid) {
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  TheChildren().Forget(pid);
  int status = 0;
  pid_t result;
  while ((result = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return result == pid ? status : -1;
}

StartSignals Capture() {
  StartSignals start;
  pthread_sigmask(SIG_SETMASK, nullptr, &start.mask);
  sigemptyset(&start.ignored);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action;
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) sigaddset(&start.ignored, signal);
  }
  return start;
}

}  // namespace

bool ChildEnd::Succeeded() const { return status_ >= 0 && WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }

std::string ChildEnd::Reason() const {
  if (Succeeded()) return {};
  if (status_ < 0) return FormatText(msg::kChildLost, {name_, ErrorText(error_)});
  if (WIFSIGNALED(status_)) return FormatText(msg::kChildKilled, {name_, std::to_string(WTERMSIG(status_))});
  return FormatText(msg::kChildExited, {name_, std::to_string(WEXITSTATUS(status_))});
}

ChildProcess::ChildProcess(pid_t pid, IfAbandoned abandon, std::string name)
    : pid_(pid), name_(std::move(name)), abandon_(abandon) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), name_(std::move(other.name_)), abandon_(other.abandon_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Abandon();
    pid_ = std::exchange(other.pid_, -1);
    name_ = std::move(other.name_);
    abandon_ = other.abandon_;
  }
  return *this;
}

void ChildProcess::Abandon() noexcept {
  if (pid_ <= 0) return;
  // The whole group, so that a script's own children go too; a child that
  // leads no group is killed alone.
  if (abandon_ == IfAbandoned::kKill && ::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
  (void)Reap(std::exchange(pid_, -1));
}

ChildEnd ChildProcess::Wait() {
  if (pid_ <= 0) return ChildEnd(name_, 0);
  int status = Reap(std::exchange(pid_, -1));
  return ChildEnd(name_, status, status < 0 ? errno : 0);
}

ChildProcess StartChild(const std::string& name, IfAbandoned abandon, const std::function<pid_t()>& spawn) {
  if (!TheChildren().Reserve()) FailOutOfMemory(MemoryPlace::kSequences);
  pid_t pid = TheChildren().Start(spawn);
  if (pid <= 0) return {};
  return ChildProcess(pid, abandon, name);
}

void EndEveryChild() noexcept { TheChildren().EndAll(); }

const StartSignals& SignalsAtStart() {
  static const StartSignals start = Capture();
  return start;
}
