// Writes to another sink from a thread of its own, so that the merge goes on
// while a write waits for the disk or for a compressor.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "byte_stream.h"
#include "failure.h"

class BackgroundSink : public ByteSink {
 public:
  explicit BackgroundSink(ByteSink& target);
  // Writes out what is pending, reporting nothing, then stops the thread.
  ~BackgroundSink() override;
  BackgroundSink(const BackgroundSink&) = delete;
  BackgroundSink& operator=(const BackgroundSink&) = delete;

  // Waits for pending buffers, then writes directly (used for huge texts).
  void Write(const char* bytes, size_t length) override;
  // Queues the buffer's memory and hands back an empty buffer; blocks while
  // the queue is full. Throws the failure of an earlier write.
  void WriteBuffer(ByteBuffer& buffer) override;
  void Sync() override;
  void Close() override;

 private:
  void WriteLoop();
  void WaitUntilIdle(std::unique_lock<std::mutex>& lock);

  ByteSink& target_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ByteBuffer> pending_;
  std::deque<ByteBuffer> spare_;
  bool writing_ = false;
  bool stopping_ = false;
  std::optional<VemoFailure> failure_;
  std::thread thread_;
};
