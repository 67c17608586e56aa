#include "merge/background_writer.h"

#include <new>
#include <system_error>

#include "base/failure.h"

namespace {

// Enough to keep the merge going while a write waits: a write into the page
// cache now and then takes far longer than the rest (a page to allocate, the
// journal), and with fewer buffers the emitting thread, then the whole
// merge, waits on it. More are no faster, and each costs a buffer.
constexpr size_t kQueuedBuffers = 8;

}  // namespace

class BackgroundWriter::ChannelSink : public ByteSink {
 public:
  ChannelSink(BackgroundWriter& writer, size_t index) : writer_(writer), index_(index) {}
  // Waits for what is queued, then writes directly (used for huge texts),
  // as the thread would.
  void Write(const char* bytes, size_t length) override {
    writer_.Sync();
    ByteSink& target = *writer_.targets_[index_];
    if (writer_.Failed() && !target.CanCut()) writer_.ThrowIfStopped();
    target.Write(bytes, length);
  }
  // Queues the buffer's memory and hands back an empty buffer; blocks while
  // the queue is full.
  void WriteBuffer(ByteBuffer& buffer) override { writer_.Queue(index_, buffer); }
  void Sync() override { writer_.Sync(); }
  void Close() override {
    writer_.Sync();
    writer_.targets_[index_]->Close();
  }
  bool CanCut() const override { return writer_.targets_[index_]->CanCut(); }
  // In its turn among the writes.
  void Commit() override { writer_.QueueCommit(index_); }

 private:
  BackgroundWriter& writer_;
  size_t index_;
};

BackgroundWriter::BackgroundWriter(const std::vector<ByteSink*>& targets, StopSignal& stop)
    : targets_(targets),
      stop_(stop),
      pending_(kQueuedBuffers),
      spare_(kQueuedBuffers + 2),  // more than can ever be in circulation
      synced_(1) {
  for (size_t i = 0; i < targets.size(); ++i) channels_.push_back(std::make_unique<ChannelSink>(*this, i));
  try {
    thread_ = std::thread(&BackgroundWriter::WriteLoop, this);
  } catch (const std::system_error& error) {
    FailToStartThread(error);
  }
}

ByteSink& BackgroundWriter::Channel(size_t index) { return *channels_[index]; }

BackgroundWriter::~BackgroundWriter() { Finish(); }

void BackgroundWriter::Finish() {
  if (!thread_.joinable()) return;
  pending_.Close();
  thread_.join();
}

void BackgroundWriter::ThrowIfStopped() {
  stop_.ThrowIfStopped();
  throw MemoryFailure(MemoryPlace::kSequences);  // unreachable: a queue refuses only once the run has stopped
}

void BackgroundWriter::Queue(size_t target, ByteBuffer& buffer) {
  if (buffer.empty()) return;
  if (!pending_.Push(Item{target, std::move(buffer)})) ThrowIfStopped();
  if (std::optional<ByteBuffer> spare = spare_.TryPop()) buffer = std::move(*spare);
}

void BackgroundWriter::QueueCommit(size_t target) {
  if (!pending_.Push(Item{.target = target, .bytes = ByteBuffer(), .task = Task::kCommit})) ThrowIfStopped();
}

void BackgroundWriter::Sync() {
  if (!pending_.Push(Item{.target = 0, .bytes = ByteBuffer(), .task = Task::kSync}) || !synced_.Pop()) ThrowIfStopped();
}

void BackgroundWriter::WriteLoop() {
  try {
    WriteQueued();
  } catch (...) {
    stop_.Fail(MemoryFailure(MemoryPlace::kSequences));  // nothing escapes a thread
    pending_.Abort();
    synced_.Abort();
  }
}

// After a failed write, only the targets that can be cut back are written:
// the others must not get ahead of them.
void BackgroundWriter::WriteQueued() {
  while (std::optional<Item> item = pending_.Pop()) {
    if (item->task == Task::kSync) {
      synced_.Push(true);
      continue;
    }
    ByteSink& target = *targets_[item->target];
    if (!Failed() || target.CanCut()) {
      try {
        if (item->task == Task::kCommit) {
          target.Commit();
        } else {
          target.Write(item->bytes.data(), item->bytes.size());
        }
      } catch (const VemoFailure& failure) {
        failed_.store(true, std::memory_order_release);
        stop_.Fail(failure);  // the first failure is the one reported
      }
    }
    if (item->task == Task::kWrite) {
      item->bytes.Clear();
      spare_.Push(std::move(item->bytes));
    }
  }
}
