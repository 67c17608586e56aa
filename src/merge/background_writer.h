// Writes to other sinks from a thread of its own, so that the merge goes on
// while a write waits for the disk or for a compressor. All its sinks are
// written in the one order their writes were made. A failed write stops the
// run at once through its StopSignal; from then on only the sinks that can
// be cut back are written (cut_back.h), so that none that cannot gets ahead
// of its partner. Another failure of the run does not stop it: the records
// accepted before that failure are still written out.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/byte_buffer.h"
#include "base/byte_stream.h"
#include "base/closable_queue.h"
#include "base/stop_signal.h"

class BackgroundWriter {
 public:
  BackgroundWriter(const std::vector<ByteSink*>& targets, StopSignal& stop);
  // Finish(), if it was not called.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // The channel that writes to targets[index] through this thread: a sink
  // whose writes wait in the one queue with those of every other channel.
  ByteSink& Channel(size_t index);
  // Whether a write has failed.
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  // Writes out what is queued, reporting nothing but to the StopSignal, and
  // ends the thread: nothing reaches the targets any more.
  void Finish();

 private:
  class ChannelSink;
  // What the thread does with an item.
  enum class Task {
    kWrite,   // writes the bytes to the target
    kCommit,  // commits the target (ByteSink::Commit)
    kSync,    // says when everything before it is done
  };
  struct Item {
    size_t target = 0;
    ByteBuffer bytes;
    Task task = Task::kWrite;
  };

  void Queue(size_t target, ByteBuffer& buffer);
  void QueueCommit(size_t target);
  void Sync();
  void WriteLoop();
  void WriteQueued();
  [[noreturn]] void ThrowIfStopped();

  std::vector<ByteSink*> targets_;
  std::vector<std::unique_ptr<ChannelSink>> channels_;
  StopSignal& stop_;
  ClosableQueue<Item> pending_;
  ClosableQueue<ByteBuffer> spare_;
  ClosableQueue<bool> synced_;
  std::atomic<bool> failed_{false};
  std::thread thread_;
};
