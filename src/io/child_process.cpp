#include "io/child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace {

// The decompressors alive, for KillDecompressors(). A pid leaves before it
// is reaped, so that it can never name another process by then.
constexpr size_t kKillableSlots = 64;
std::atomic<pid_t> g_killable[kKillableSlots];

void Remember(pid_t pid) {
  for (std::atomic<pid_t>& slot : g_killable) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return;
  }
}

void Forget(pid_t pid) {
  for (std::atomic<pid_t>& slot : g_killable) {
    pid_t mine = pid;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

// waitpid, retried when a signal interrupts it. The status, or -1.
int Reap(pid_t pid) {
  int status = 0;
  pid_t result;
  while ((result = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return result == pid ? status : -1;
}

}  // namespace

ChildProcess::ChildProcess(pid_t pid, IfAbandoned abandon) : pid_(pid), abandon_(abandon) {
  if (pid_ > 0 && abandon_ == IfAbandoned::kKill) Remember(pid_);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), abandon_(other.abandon_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Abandon();
    pid_ = std::exchange(other.pid_, -1);
    abandon_ = other.abandon_;
  }
  return *this;
}

void ChildProcess::Abandon() noexcept {
  if (pid_ <= 0) return;
  if (abandon_ == IfAbandoned::kKill) ::kill(pid_, SIGKILL);
  Forget(pid_);
  (void)Reap(std::exchange(pid_, -1));
}

bool ChildProcess::WaitSucceeded() {
  if (pid_ <= 0) return true;
  int status = WaitStatus();
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int ChildProcess::WaitStatus() {
  if (pid_ <= 0) return -1;
  Forget(pid_);
  return Reap(std::exchange(pid_, -1));
}

void KillDecompressors() noexcept {
  for (std::atomic<pid_t>& slot : g_killable) {
    pid_t pid = slot.load();
    if (pid > 0) ::kill(pid, SIGKILL);
  }
}
