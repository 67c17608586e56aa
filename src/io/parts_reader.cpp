#include "io/halves_reader.h"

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
// fewer bytes than asked only at its end, and the second half is read on
// that promise.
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

HalvesReader::HalvesReader() : helper_(&HalvesReader::HelpLoop, this) {}

HalvesReader::~HalvesReader() {
  asked_.Close();
  helper_.join();
}

void HalvesReader::HelpLoop() {
  while (std::optional<Half> half = asked_.Pop()) {
    ssize_t got = PreadWhole(half->fd, half->buffer, half->length, half->offset);
    if (!done_.Push({got, got < 0 ? errno : 0})) return;
  }
}

ssize_t HalvesReader::ReadAt(int fd, char* buffer, size_t length, off_t offset) {
  if (length < kHalvedFrom) return PreadRetried(fd, buffer, length, offset);
  // The first half ends on a page, so that both halves copy page onto page.
  size_t first_length = length / 2 / kPageBytes * kPageBytes;
  if (!asked_.Push({fd, buffer + first_length, length - first_length, offset + static_cast<off_t>(first_length)})) {
    return PreadRetried(fd, buffer, length, offset);
  }
  ssize_t first = PreadWhole(fd, buffer, first_length, offset);
  int first_error = errno;
  std::optional<Outcome> second = done_.Pop();
  if (first < 0) {
    errno = first_error;
    return -1;
  }
  // A file that ended within the first half has nothing after it that
  // belongs to this read, whatever the second half found.
  if (static_cast<size_t>(first) < first_length) return first;
  if (!second || second->got < 0) {
    errno = second ? second->error : EIO;
    return -1;
  }
  return first + second->got;
}
