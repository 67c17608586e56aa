#include "io/background_writer.h"

#include <new>
#include <system_error>

#include "base/failure.h"

namespace {

// Enough to keep the writer busy while the merge fills the next buffer.
constexpr size_t kQueuedBuffers = 4;

}  // namespace

BackgroundWriter::BackgroundWriter(ByteSink& target, StopSignal& stop)
    : target_(target),
      stop_(stop),
      pending_(kQueuedBuffers),
      spare_(kQueuedBuffers + 2),  // more than can ever be in circulation
      synced_(1) {
  try {
    thread_ = std::thread(&BackgroundWriter::WriteLoop, this);
  } catch (const std::system_error&) {
    FailOutOfMemory("Vemo");  // no room for a thread is no room
  }
}

BackgroundWriter::~BackgroundWriter() {
  pending_.Close();
  thread_.join();
}

void BackgroundWriter::ThrowIfStopped() {
  stop_.ThrowIfStopped();
  throw MemoryFailure("Vemo");  // unreachable: a queue refuses only once the run has stopped
}

void BackgroundWriter::Write(const char* bytes, size_t length) {
  Sync();
  target_.Write(bytes, length);
}

void BackgroundWriter::WriteBuffer(ByteBuffer& buffer) {
  if (buffer.empty()) return;
  if (!pending_.Push(Item{std::move(buffer)})) ThrowIfStopped();
  if (std::optional<ByteBuffer> spare = spare_.TryPop()) buffer = std::move(*spare);
}

void BackgroundWriter::Sync() {
  if (!pending_.Push(Item{ByteBuffer(), true}) || !synced_.Pop()) ThrowIfStopped();
}

void BackgroundWriter::Close() {
  Sync();
  target_.Close();
}

void BackgroundWriter::WriteLoop() {
  try {
    WriteQueued();
  } catch (...) {
    stop_.Fail(MemoryFailure("Vemo"));  // nothing escapes a thread
    pending_.Abort();
    synced_.Abort();
  }
}

void BackgroundWriter::WriteQueued() {
  while (std::optional<Item> item = pending_.Pop()) {
    if (item->sync) {
      synced_.Push(true);
      continue;
    }
    try {
      target_.Write(item->bytes.data(), item->bytes.size());
    } catch (const VemoFailure& failure) {
      stop_.Fail(failure);
      pending_.Abort();
      synced_.Abort();
      return;
    }
    item->bytes.Clear();
    spare_.Push(std::move(item->bytes));
  }
}
