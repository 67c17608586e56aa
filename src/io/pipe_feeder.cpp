/*
 * Moves the input through one buffer of up to 1 MiB at a time, writing each read out in full
 * before the next. Waits poll the descriptor together with an eventfd, which the destructor writes
 * to end them. Finish() only joins, so there the copy must end by itself.
 */
#include "io/pipe_feeder.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "base/failure.h"

namespace {

constexpr size_t kCopyBytes = size_t{1} << 20;

}  // namespace

// The input and the trailer's bytes are referred to, not copied, so both must outlive the thread.
PipeFeeder::PipeFeeder(RawInput& input, FileDescriptor pipe, std::string_view trailer)
    : input_(input), pipe_(std::move(pipe)), trailer_(trailer), buffer_(kCopyBytes), wake_(::eventfd(0, EFD_CLOEXEC)) {
  if (!wake_.IsOpen()) FailOutOfMemory(MemoryPlace::kSequences);
  try {
    thread_ = std::thread(&PipeFeeder::Copy, this);
  } catch (const std::system_error&) {
    FailOutOfMemory(MemoryPlace::kSequences);  // no room for a thread is no room
  }
}

PipeFeeder::~PipeFeeder() {
  // Nothing reads the eventfd back, so it stays readable and later waits fail too.
  uint64_t one = 1;
  (void)!::write(wake_.Get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

PipeFeeder::Outcome PipeFeeder::Finish() {
  // After the join the outcome is final, never kRunning; a second call skips it.
  if (thread_.joinable()) thread_.join();
  return outcome_.load();
}

bool PipeFeeder::WaitFor(int fd, short events) {
  pollfd waits[2] = {{fd, events, 0}, {wake_.Get(), POLLIN, 0}};
  for (;;) {
    int ready = ::poll(waits, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // A hang-up or an error shows in the read or write that follows.
    return ready > 0 && waits[1].revents == 0;
  }
}

bool PipeFeeder::WriteWhole(const char* bytes, size_t length) {
  while (length > 0) {
    if (!WaitFor(pipe_.Get(), POLLOUT)) return false;
    ssize_t written = ::write(pipe_.Get(), bytes, length);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    // A write may take only part: 65536 of 1048576 bytes leaves 983040 for the next round.
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

void PipeFeeder::Copy() {
  bool any = false;
  Outcome outcome = Outcome::kDelivered;
  for (;;) {
    if (input_.Start().empty() && !WaitFor(input_.Descriptor(), POLLIN)) {
      outcome = Outcome::kRefused;  // stopped: nobody wants the rest
      break;
    }
    ssize_t got = input_.Read(buffer_.data(), buffer_.size());
    if (got < 0) {
      // Saved at once, as closing the pipe below may change errno.
      read_error_ = errno;
      outcome = Outcome::kReadFailed;
      break;
    }
    if (got == 0) {
      if (any && !WriteWhole(trailer_.data(), trailer_.size())) outcome = Outcome::kRefused;
      break;
    }
    any = true;
    if (!WriteWhole(buffer_.data(), static_cast<size_t>(got))) {
      outcome = Outcome::kRefused;
      break;
    }
  }
  pipe_.Reset();  // the decompressor sees the end
  outcome_.store(outcome);
}
