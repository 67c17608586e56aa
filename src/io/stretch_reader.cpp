#include "io/stretch_reader.h"

#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>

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

StretchReader::StretchReader(size_t helpers) {
  try {
    for (size_t i = 0; i < helpers; ++i) {
      helpers_.push_back(std::make_unique<Helper>());
      helpers_.back()->thread = std::thread(&StretchReader::HelpLoop, std::ref(*helpers_.back()));
    }
  } catch (...) {
    EndHelpers();
    throw;
  }
}

StretchReader::~StretchReader() { EndHelpers(); }

void StretchReader::EndHelpers() noexcept {
  for (auto& helper : helpers_) helper->asked.Close();
  for (auto& helper : helpers_)
    if (helper->thread.joinable()) helper->thread.join();
}

void StretchReader::HelpLoop(Helper& helper) {
  while (std::optional<Stretch> stretch = helper.asked.Pop()) {
    ssize_t got = PreadWhole(stretch->fd, stretch->buffer, stretch->length, stretch->offset);
    if (!helper.done.Push({got, got < 0 ? errno : 0})) return;
  }
}

ssize_t StretchReader::ReadAt(int fd, char* buffer, size_t length, off_t offset) {
  if (length < kStretchedFrom || helpers_.empty()) return PreadRetried(fd, buffer, length, offset);
  // Every stretch but the last ends on a page, so that each copies page
  // onto page; the last takes the rest.
  size_t stretch_length = length / (helpers_.size() + 1) / kPageBytes * kPageBytes;
  // Helper i reads the stretch that starts at helper_from(i).
  auto helper_from = [stretch_length](size_t i) { return stretch_length * (i + 1); };
  auto helper_length = [&](size_t i) { return i + 1 == helpers_.size() ? length - helper_from(i) : stretch_length; };
  size_t asked = 0;
  for (; asked < helpers_.size(); ++asked) {
    size_t from = helper_from(asked);
    if (!helpers_[asked]->asked.Push({fd, buffer + from, helper_length(asked), offset + static_cast<off_t>(from)}))
      break;
  }
  ssize_t first = PreadWhole(fd, buffer, stretch_length, offset);
  Outcome outcome{first, errno};
  // The stretches count up to the first one the file ends in: nothing after
  // it belongs to this read, whatever a later stretch found.
  bool ended = first >= 0 && static_cast<size_t>(first) < stretch_length;
  for (size_t i = 0; i < asked; ++i) {
    std::optional<Outcome> stretch = helpers_[i]->done.Pop();
    if (outcome.got < 0 || ended) continue;
    if (!stretch || stretch->got < 0) {
      outcome = {-1, stretch ? stretch->error : EIO};
      continue;
    }
    outcome.got += stretch->got;
    ended = static_cast<size_t>(stretch->got) < helper_length(i);
  }
  if (asked < helpers_.size() && outcome.got >= 0 && !ended) return PreadRetried(fd, buffer, length, offset);
  if (outcome.got < 0) errno = outcome.error;
  return outcome.got;
}
