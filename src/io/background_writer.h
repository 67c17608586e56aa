// Writes to another sink from a thread of its own, so that the merge goes on
// while a write waits for the disk or for a compressor. A write that fails
// stops the run at once through its StopSignal, and later calls throw the
// run's failure. Another failure of the run does not stop it: the records
// accepted before that failure are still written out.
#pragma once

#include <optional>
#include <thread>

#include "base/byte_buffer.h"
#include "base/closable_queue.h"
#include "base/stop_signal.h"
#include "io/byte_stream.h"

class BackgroundWriter : public ByteSink {
 public:
  BackgroundWriter(ByteSink& target, StopSignal& stop);
  // Writes out what is queued, reporting nothing, then ends the thread.
  ~BackgroundWriter() override;
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Waits for what is queued, then writes directly (used for huge texts).
  void Write(const char* bytes, size_t length) override;
  // Queues the buffer's memory and hands back an empty buffer; blocks while
  // the queue is full.
  void WriteBuffer(ByteBuffer& buffer) override;
  void Sync() override;
  void Close() override;

 private:
  // A buffer to write, or (empty) a request to say when all before it is.
  struct Item {
    ByteBuffer bytes;
    bool sync = false;
  };

  void WriteLoop();
  void WriteQueued();
  void ThrowIfStopped();

  ByteSink& target_;
  StopSignal& stop_;
  ClosableQueue<Item> pending_;
  ClosableQueue<ByteBuffer> spare_;
  ClosableQueue<bool> synced_;
  std::thread thread_;
};
