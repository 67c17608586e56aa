#include "io/stretch_reader.h"

#include <unistd.h>

#include <cerrno>

#include "base/pages.h"

namespace {

// pread() until it gives bytes, the end, or an error other than an
// interruption.
ssize_t PreadRetried(int fd, char* buffer, size_t length, off_t offset) {
  for (;;) {
    ssize_t got = ::pread(fd, buffer, length, offset);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// pread() until `length` bytes, the end or an error: a regular file gives
// fewer bytes than asked only at its end, and the later stretches are read
// on that promise.
ssize_t PreadWhole(int fd, char* buffer, size_t length, off_t offset) {
  size_t total = 0;
  while (total < length) {
    ssize_t got = PreadRetried(fd, buffer + total, length - total, offset + static_cast<off_t>(total));
    if (got < 0) return -1;
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(total);
}

}  // namespace

class StretchReader::StretchJob : public PoolJob {
 public:
  void Run(int /*worker*/) override {
    got = PreadWhole(fd, buffer, length, offset);
    error = got < 0 ? errno : 0;
  }

  int fd = -1;
  char* buffer = nullptr;
  size_t length = 0;
  off_t offset = 0;
  ssize_t got = 0;
  int error = 0;  // errno, when `got` is -1
};

StretchReader::StretchReader(WorkerPool& pool, size_t helpers) : pool_(pool) {
  for (size_t i = 0; i < helpers; ++i) jobs_.push_back(std::make_unique<StretchJob>());
}

StretchReader::~StretchReader() = default;

ssize_t StretchReader::ReadAt(int fd, char* buffer, size_t length, off_t offset) {
  if (length < kStretchedFrom || jobs_.empty()) return PreadRetried(fd, buffer, length, offset);
  // Every stretch but the last ends on a page, so that each copies page
  // onto page; the last takes the rest.
  size_t stretch_length = length / (jobs_.size() + 1) / kPageBytes * kPageBytes;
  for (size_t i = 0; i < jobs_.size(); ++i) {
    StretchJob& job = *jobs_[i];
    size_t from = stretch_length * (i + 1);
    job.fd = fd;
    job.buffer = buffer + from;
    job.length = i + 1 == jobs_.size() ? length - from : stretch_length;
    job.offset = offset + static_cast<off_t>(from);
  }
  for (const std::unique_ptr<StretchJob>& job : jobs_) pool_.Start(*job);
  ssize_t first = PreadWhole(fd, buffer, stretch_length, offset);
  ssize_t got = first;
  int error = errno;
  // The stretches count up to the first one the file ends in: nothing after
  // it belongs to this read, whatever a later stretch found.
  bool ended = first >= 0 && static_cast<size_t>(first) < stretch_length;
  for (const std::unique_ptr<StretchJob>& job : jobs_) {
    pool_.Wait(*job);
    if (got < 0 || ended) continue;
    if (job->got < 0) {
      got = -1;
      error = job->error;
      continue;
    }
    got += job->got;
    ended = static_cast<size_t>(job->got) < job->length;
  }
  if (got < 0) errno = error;
  return got;
}
