#include "run/interrupts.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "base/failure.h"
#include "io/child_process.h"

namespace {

sigset_t Interrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The second signal: nothing more is written; the process ends as the
// signal's default says, its decompressors first.
[[noreturn]] void DieOf(int signal) {
  KillDecompressors();
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace

InterruptWatcher::InterruptWatcher(StopSignal& stop) : stop_(stop) {
  // Made now, so that taking a signal needs no memory.
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    failures_.emplace_back(signal, VemoFailure(msg::kInterrupted, 128 + signal));
  sigset_t set = Interrupts();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signals_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  quit_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (signals_fd_ < 0 || quit_fd_ < 0) FailOutOfMemory(MemoryPlace::kSequences);
  try {
    thread_ = std::thread(&InterruptWatcher::Watch, this);
  } catch (const std::system_error&) {
    FailOutOfMemory(MemoryPlace::kSequences);
  }
}

InterruptWatcher::~InterruptWatcher() {
  uint64_t one = 1;
  ssize_t ignored = ::write(quit_fd_, &one, sizeof one);
  (void)ignored;
  thread_.join();
  ::close(signals_fd_);
  ::close(quit_fd_);
  sigset_t set = Interrupts();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void InterruptWatcher::Watch() {
  bool interrupted = false;
  pollfd watched[2] = {{signals_fd_, POLLIN, 0}, {quit_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents != 0) return;
    signalfd_siginfo info;
    if (::read(signals_fd_, &info, sizeof info) != sizeof info) continue;
    int signal = static_cast<int>(info.ssi_signo);
    if (interrupted) DieOf(signal);
    interrupted = true;
    for (const auto& [number, failure] : failures_)
      if (number == signal) stop_.Fail(failure);
  }
}
