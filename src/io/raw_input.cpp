#include "io/raw_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

ssize_t ReadRetried(int fd, char* buffer, size_t capacity) {
  for (;;) {
    ssize_t got = ::read(fd, buffer, capacity);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

ssize_t RawInput::Read(char* buffer, size_t capacity) {
  ssize_t got = ReadRetried(file_.Get(), buffer, capacity);
  if (got > 0) consumed_.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
  return got;
}

int64_t RawInput::Size() const {
  struct stat info;
  if (::fstat(file_.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return info.st_size;
}
