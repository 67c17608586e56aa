#include "io/child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <utility>

namespace {

// waitpid, retried when a signal interrupts it. The status, or -1.
int Reap(pid_t pid) {
  int status = 0;
  pid_t result;
  while ((result = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return result == pid ? status : -1;
}

}  // namespace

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
  (void)Reap(std::exchange(pid_, -1));
}

bool ChildProcess::WaitSucceeded() {
  if (pid_ <= 0) return true;
  int status = Reap(std::exchange(pid_, -1));
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ChildProcess::Signal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}
