#include "io/raw_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/compression.h"

namespace {

constexpr int64_t kStretchedFileBytes = int64_t{4} << 20;

// One read takes this much at most: the whole start of most inputs, so the
// taken bytes cost no extra system call.
constexpr size_t kStartBytes = size_t{1} << 16;

ssize_t ReadRetried(int fd, char* buffer, size_t capacity) {
  for (;;) {
    ssize_t got = ::read(fd, buffer, capacity);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

RawInput::RawInput(FileDescriptor file, const StopSignal* stop)
    : file_(std::move(file)), stop_(stop), may_block_(MayBlock(file_.Get())) {}

// Always waited for on a descriptor that may block, even without a stop: a
// FIFO opened before its writer came must not be read before it did (the
// read would give its end).
bool RawInput::WaitForBytes() {
  if (!may_block_ || WaitToRead(file_.Get(), Wake()) == Readiness::kReady) return true;
  errno = ECANCELED;
  return false;
}

bool RawInput::TakeStart() {
  start_offset_ = ::lseek(file_.Get(), 0, SEEK_CUR);
  int64_t size = Size();
  if (start_offset_ >= 0 && size >= start_offset_) size_at_start_ = size;
  // A pipe gives what it has: read again only while the start could still
  // become a signature, so an idle writer is waited for no longer than needed.
  do {
    if (!WaitForBytes()) return false;
    size_t had = start_.size();
    start_.resize(had + kStartBytes);
    ssize_t got = ReadRetried(file_.Get(), start_.data() + had, kStartBytes);
    start_.resize(had + std::max<ssize_t>(got, 0));
    if (got < 0) return false;
    if (got == 0) break;
  } while (CouldStartSignature(start_));
  return true;
}

ssize_t RawInput::Read(char* buffer, size_t capacity) {
  ssize_t got;
  if (start_given_ < start_.size()) {
    got = static_cast<ssize_t>(std::min(capacity, start_.size() - start_given_));
    std::memcpy(buffer, start_.data() + start_given_, static_cast<size_t>(got));
    start_given_ += static_cast<size_t>(got);
  } else if (stretches_ != nullptr) {
    // The stretches are read at an offset; the descriptor's own still tells
    // how far reading got.
    off_t at = ::lseek(file_.Get(), 0, SEEK_CUR);
    got = at < 0 ? -1 : stretches_->ReadAt(file_.Get(), buffer, capacity, at);
    if (got > 0 && ::lseek(file_.Get(), at + got, SEEK_SET) < 0) got = -1;
  } else {
    got = WaitForBytes() ? ReadRetried(file_.Get(), buffer, capacity) : -1;
  }
  if (got > 0) consumed_.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
  return got;
}

void RawInput::ReadInStretches(StretchReader* stretches) {
  // Each read in stretches waits on the helpers' wake-ups: for a file of a
  // block or two that costs more than the stretches save, so only larger
  // files are read so.
  // size_at_start_ is known only for a regular file.
  if (size_at_start_ >= 0 && size_at_start_ - start_offset_ >= kStretchedFileBytes) stretches_ = stretches;
}

bool RawInput::Rewind() {
  if (start_.empty()) return true;
  struct stat info;
  if (start_offset_ < 0 || ::fstat(file_.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (::lseek(file_.Get(), start_offset_, SEEK_SET) != start_offset_) return false;
  start_.clear();
  start_given_ = 0;
  return true;
}

int64_t RawInput::Size() const {
  struct stat info;
  if (::fstat(file_.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return info.st_size;
}
