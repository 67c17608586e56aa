#include "run/interrupts.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include "base/failure.h"
#include "io/child_process.h"
#include "io/streams.h"
#include "run/progress.h"

namespace {

constexpr int kWatchable[] = {SIGINT, SIGTERM, SIGHUP};

// Outputs a second signal names; more are counted.
constexpr size_t kAbandonedNamed = 3;

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "SIGHUP";
  }
}

// "a.fa, b.fa and 3 more abandoned": the reason a second signal gives.
std::string AbandonedReason(const std::vector<std::string>& outputs) {
  if (outputs.empty()) return msg::kInterruptedTwice;
  std::string names;
  for (size_t i = 0; i < outputs.size() && i < kAbandonedNamed; ++i) {
    if (i > 0) names += ", ";
    names += outputs[i];
  }
  if (outputs.size() > kAbandonedNamed)
    names = FormatText(msg::kAndMore, {names, std::to_string(outputs.size() - kAbandonedNamed)});
  return FormatText(msg::kAbandoned, {names});
}

// Writes all of `text` to standard error, ignoring failures: a terminal
// that hung up is no reason to do otherwise.
void Say(std::string_view text) {
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, at, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    at += written;
    left -= static_cast<size_t>(written);
  }
}

// Starts on a clean line, over a progress line that may stand there.
constexpr const char* kCleanLine = "\r\033[K";

}  // namespace

InterruptWatcher::InterruptWatcher(StopSignal& stop) : stop_(stop), terminal_(::isatty(STDERR_FILENO) == 1) {
  const StartSignals& start = SignalsAtStart();
  sigemptyset(&watched_);
  // Made now, so that taking a signal needs no memory.
  for (int signal : kWatchable) {
    if (start.Ignored(signal)) continue;  // as nohup and a shell's background jobs want it
    sigaddset(&watched_, signal);
    failures_.emplace_back(
        signal, VemoFailure(msg::kInterrupted, 128 + signal, FormatText(msg::kInterruptedBy, {SignalName(signal)})));
  }
  pthread_sigmask(SIG_BLOCK, &watched_, nullptr);
  signals_fd_ = ::signalfd(-1, &watched_, SFD_CLOEXEC);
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
  sigset_t unblocked;
  sigemptyset(&unblocked);
  for (int signal : kWatchable)
    if (sigismember(&watched_, signal) == 1 && sigismember(&SignalsAtStart().mask, signal) != 1)
      sigaddset(&unblocked, signal);
  pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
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
    Stop(signal);
  }
}

void InterruptWatcher::Stop(int signal) {
  std::vector<std::string> finishing;
  if (terminal_) {
    try {
      finishing = OutputsBeingWritten();  // before they are closed
    } catch (const std::bad_alloc&) {
      finishing.clear();  // the run stops all the same, without the line
    }
  }
  for (const auto& [number, failure] : failures_)
    if (number == signal) stop_.Fail(failure);
  if (finishing.empty()) return;
  try {
    Say(kCleanLine + FinishingLine(finishing, TerminalColumns()) + "\n");
  } catch (const std::bad_alloc&) {
  }
}

void InterruptWatcher::DieOf(int signal) {
  std::string text;
  try {
    std::vector<std::string> abandoned = OutputsBeingWritten();  // before their compressors die
    text = VemoFailure(msg::kInterrupted, 128 + signal, AbandonedReason(abandoned)).Text();
    if (terminal_) text.insert(0, kCleanLine);
  } catch (const std::bad_alloc&) {
    text.clear();
  }
  EndEveryChild();
  Say(text.empty() ? std::string_view(msg::kInterrupted) : std::string_view(text));
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}
