// Copies an input into a pipe from a thread of its own, for a decompressor
// that cannot be given the input's descriptor itself: bytes were already
// taken from a pipe, or an end marker follows the input.
#pragma once

#include <atomic>
#include <string_view>
#include <thread>
#include <vector>

#include "io/file_descriptor.h"
#include "io/raw_input.h"

class PipeFeeder {
 public:
  // Writes everything `input` gives into `pipe`, then `trailer` if the
  // input gave any byte, then closes the pipe. Throws the memory failure
  // when no thread can be started.
  PipeFeeder(RawInput& input, FileDescriptor pipe, std::string_view trailer);
  // Stops the copy wherever it is (a read from an idle writer, a write to a
  // decompressor that stopped reading) and ends the thread.
  ~PipeFeeder();
  PipeFeeder(const PipeFeeder&) = delete;
  PipeFeeder& operator=(const PipeFeeder&) = delete;

  enum class Outcome { kRunning, kDelivered, kReadFailed, kRefused };
  // Ends the thread: call once the reader of the pipe has exited. Delivered
  // when every byte went into the pipe; ReadFailed on a read error; Refused
  // when the reader closed the pipe before taking everything.
  Outcome Finish();
  // After Finish() said ReadFailed: the errno of the read.
  int ReadError() const { return read_error_; }

 private:
  void Copy();
  // Waits until `fd` is ready for `events` or the feeder is stopped.
  bool WaitFor(int fd, short events);
  bool WriteWhole(const char* bytes, size_t length);

  RawInput& input_;
  FileDescriptor pipe_;
  std::string_view trailer_;
  std::vector<char> buffer_;
  FileDescriptor wake_;  // an eventfd, readable once stopped
  int read_error_ = 0;   // written before outcome_, read after
  std::atomic<Outcome> outcome_{Outcome::kRunning};
  std::thread thread_;
};
