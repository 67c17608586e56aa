// A move-only owner of a child process, so that none outlives its run, and
// the signal state every child starts with.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <string>

// What to do with a child that is still running when its owner goes away
// without having waited for it.
enum class IfAbandoned {
  kKill,    // a decompressor whose output nobody reads any more
  kFinish,  // a compressor completing its file: wait for it
};

// How a child that was waited for ended.
class ChildEnd {
 public:
  // From the status waitpid() gave for the program `name`; -1 when the
  // child could not be waited for (the reason is then the errno `error`).
  ChildEnd(std::string name, int status, int error = 0) : name_(std::move(name)), status_(status), error_(error) {}

  bool Succeeded() const;
  // Why it did not succeed, for a failure's reason line: "xz exited with
  // status 1", "zstd was killed by signal 9". Empty when it succeeded.
  std::string Reason() const;

 private:
  std::string name_;
  int status_;
  int error_;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  // Owns `pid`, the program `name` ("xz"), which normally runs in a
  // process group of its own (see StartChild()).
  ChildProcess(pid_t pid, IfAbandoned abandon, std::string name = "the child");
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Ends the child as its IfAbandoned says, and reaps it: never leaves a zombie.
  ~ChildProcess() { Abandon(); }

  bool IsRunning() const { return pid_ > 0; }
  // Waits for the child and tells how it ended; a child not running (never
  // started, or already waited for) succeeded.
  ChildEnd Wait();
  bool WaitSucceeded() { return Wait().Succeeded(); }
  // What the destructor does: kill its group (if so chosen), then reap.
  void Abandon() noexcept;

 private:
  pid_t pid_ = -1;
  std::string name_;
  IfAbandoned abandon_ = IfAbandoned::kFinish;
};

// Starts a child through `spawn`, which returns its pid (or -1), such that
// EndEveryChild() either waits for it to be owned and ends it, or has ended
// the children already and `spawn` is not called. An empty owner when no
// child was started.
ChildProcess StartChild(const std::string& name, IfAbandoned abandon, const std::function<pid_t()>& spawn);

// Kills every child still owned, compressors too, each with its whole
// process group, and returns once each has died and been reaped; children
// started from then on are refused, and the owners must not be used again.
// For a process about to die at once, which must leave no child behind,
// neither one blocked on an input nor one completing a file nobody will
// read.
void EndEveryChild() noexcept;

// The signal mask and the signals ignored when the process started, which
// every child gets back: vemo itself blocks the signals it watches and
// ignores SIGPIPE and SIGXFSZ. Taken by the first call, which main() makes
// before it changes any of them.
struct StartSignals {
  sigset_t mask;
  sigset_t ignored;

  bool Ignored(int signal) const { return sigismember(&ignored, signal) == 1; }
};
const StartSignals& SignalsAtStart();
