/*
 * Turns a run of inputs into one stream of blocks for a single consumer. Produce makes one step,
 * called by ReadLoop in the thread or straight from Next when there is none. With a thread, blocks
 * circulate: ReadLoop takes one from spare_, fills it and queues it in ready_, Next hands it out
 * as taken_, and Release returns it to spare_. mutex_ guards the queues, finished_ and stopping_;
 * index_, source_ and done_ need no lock while the thread runs, since it alone calls Produce.
 */
#include "input_reader.h"

#include <new>
#include <system_error>

namespace {

constexpr size_t kBlockBytes = size_t{1} << 18;
constexpr size_t kBlocksAhead = 4;

}  // namespace

InputReader::InputReader(size_t count, InputOpener open, bool threaded)
    : count_(count), open_(std::move(open)) {
  if (!threaded) return;
  // Four blocks can wait in ready_ while the consumer holds the fifth; with none spare, the thread
  // waits.
  for (size_t i = 0; i < kBlocksAhead + 1; ++i) spare_.push_back(std::make_unique<InputBlock>());
  try {
    thread_ = std::thread(&InputReader::ReadLoop, this);
  } catch (const std::system_error&) {
    VemoError(1, "Vemo");
  }
}

InputReader::~InputReader() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// One step: the next block of the open input, its end, the opening of the
// next input, or the failure of any of these.
bool InputReader::Produce(InputBlock& block) {
  if (done_) return false;
  block.failure.reset();
  try {
    if (!source_) {
      if (index_ == count_) {
        done_ = true;
        return false;
      }
      source_ = open_(index_);
    }
    block.input = index_;
    if (block.bytes.capacity() == 0) block.bytes.Reserve(kBlockBytes);
    size_t got = source_->Read(block.bytes.data(), block.bytes.capacity());
    block.bytes.Resize(got);
    block.position = source_->Position();
    block.size = source_->Size();
    if (got > 0) {
      block.kind = InputBlock::Kind::kBytes;
      return true;
    }
    // A failed decompressor may have cut the last record short: its status
    // is known before the parser completes that record.
    source_->Close();
    source_.reset();
    block.kind = InputBlock::Kind::kEnd;
    ++index_;
  } catch (const VemoFailure& failure) {
    block.failure = failure;
  } catch (const std::bad_alloc&) {
    block.failure = MemoryFailure("Vemo");
  }
  // A failure travels as a block of its own, so this call still returns true; done_ makes the next
  // one return false.
  if (block.failure) {
    block.kind = InputBlock::Kind::kFailure;
    source_.reset();
    done_ = true;
  }
  return true;
}

void InputReader::ReadLoop() {
  for (;;) {
    std::unique_ptr<InputBlock> block;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !spare_.empty(); });
      if (stopping_) break;
      block = std::move(spare_.front());
      spare_.pop_front();
    }
    // Runs without the lock, so that a slow read does not hold up Next or Release.
    bool more = Produce(*block);
    {
      std::lock_guard lock(mutex_);
      if (more) ready_.push_back(std::move(block));
      finished_ = !more;
    }
    changed_.notify_all();
    if (!more) break;
  }
  source_.reset();  // ends a decompressor nobody reads any more
}

InputBlock* InputReader::Next() {
  if (!thread_.joinable()) {
    if (!taken_) taken_ = std::make_unique<InputBlock>();
    return Produce(*taken_) ? taken_.get() : nullptr;
  }
  std::unique_lock lock(mutex_);
  // Blocks queued before finished_ was set are still handed out: null needs ready_ to be empty
  // too.
  changed_.wait(lock, [this] { return finished_ || !ready_.empty(); });
  if (ready_.empty()) return nullptr;
  taken_ = std::move(ready_.front());
  ready_.pop_front();
  return taken_.get();
}

void InputReader::Release(InputBlock* block) {
  if (!thread_.joinable() || block != taken_.get()) return;
  {
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(taken_));
  }
  changed_.notify_all();
}
