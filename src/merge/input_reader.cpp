#include "merge/input_reader.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace {

// Blocks read ahead of the one the splitter holds. A hand-off between
// threads waits on a wake-up, which on a virtual machine can take longer than
// reading a block, and the splitter stops whenever the merge has no batch
// free: with blocks ahead, the reader goes on meanwhile. Since a large file
// is read in stretches at once, two are enough, and each more costs a block.
constexpr size_t kBlocksAhead = 2;

}  // namespace

InputReader::InputReader(size_t count, InputOpener open, Threading threading, size_t block_bytes, size_t front_room,
                         StopSignal& stop, EarlyOpener open_early, WorkerPool* pool)
    : count_(count),
      open_(std::move(open)),
      wake_(threading == Threading::kOwnThread ? stop.WakeDescriptor() : -1),
      block_bytes_(block_bytes),
      front_room_(front_room),
      stop_(stop),
      // Inline, the one thread has none to spare for reading ahead.
      open_early_(threading == Threading::kOwnThread && pool != nullptr ? std::move(open_early) : nullptr),
      pool_(pool),
      spare_(kBlocksAhead + 1),
      ready_(kBlocksAhead + 1),
      watch_spare_(stop, spare_),
      watch_ready_(stop, ready_) {
  size_t blocks = threading == Threading::kOwnThread ? kBlocksAhead + 1 : 1;
  for (size_t i = 0; i < blocks; ++i) {
    blocks_.push_back(std::make_unique<InputBlock>());
    spare_.Push(blocks_.back().get());
  }
  if (threading == Threading::kInline) return;
  try {
    thread_ = std::thread(&InputReader::ReadLoop, this);
  } catch (const std::system_error& error) {
    FailToStartThread(error);
  }
}

InputReader::~InputReader() {
  if (!thread_.joinable()) return;
  // The consumer may leave before the end; the thread then finds its
  // queues aborted.
  spare_.Abort();
  ready_.Abort();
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
      source_ = OpenCurrent();
    }
    block.input = index_;
    if (!WaitForInput(*source_, wake_)) {
      done_ = true;
      source_.reset();
      return false;
    }
    block.start = source_->ReadBlock(block.bytes, front_room_, block_bytes_);
    ContinueAhead();
    size_t got = block.Length();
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
    block.failure = MemoryFailure(MemoryPlace::kSequences);
  }
  if (block.failure) {
    block.kind = InputBlock::Kind::kFailure;
    source_.reset();
    done_ = true;
  }
  return true;
}

std::unique_ptr<ByteSource> InputReader::OpenCurrent() {
  std::unique_ptr<ByteSource> current;
  if (!ahead_.empty()) {
    current = std::move(ahead_.front());
    ahead_.pop_front();
  }
  tried_ = std::max(tried_, index_ + 1);
  if (!current) current = open_(index_);
  // Only once the input in turn is open, so that its own open is never
  // short of a descriptor the ones ahead took.
  if (open_early_) {
    for (; tried_ < count_ && tried_ <= index_ + kInputsAhead; ++tried_) {
      std::unique_ptr<ByteSource> early = open_early_(tried_);
      ahead_.push_back(
          early ? std::make_unique<ReadAhead>(std::move(early), *pool_, stop_, front_room_, block_bytes_, kAheadBytes)
                : nullptr);
    }
  }
  return current;
}

void InputReader::ContinueAhead() {
  for (const std::unique_ptr<ReadAhead>& ahead : ahead_)
    if (ahead) ahead->Continue();
}

void InputReader::ReadLoop() {
  try {
    while (std::optional<InputBlock*> block = spare_.Pop()) {
      if (!Produce(**block) || !ready_.Push(*block)) break;
    }
  } catch (...) {
    stop_.Fail(MemoryFailure(MemoryPlace::kSequences));  // a queue that could not grow: nothing escapes a thread
  }
  ready_.Close();
  source_.reset();  // ends a decompressor nobody reads any more
  ahead_.clear();
}

InputBlock* InputReader::Next() {
  if (!thread_.joinable()) return !stop_.Stopped() && Produce(*blocks_[0]) ? blocks_[0].get() : nullptr;
  std::optional<InputBlock*> block = ready_.Pop();
  return block ? *block : nullptr;
}

void InputReader::Release(InputBlock* block) {
  if (thread_.joinable()) spare_.Push(block);
}
