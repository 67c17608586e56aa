#include "io/file_descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

int FileDescriptor::Release() { return std::exchange(fd_, -1); }

bool FileDescriptor::Close() {
  if (fd_ < 0) return true;
  // Not retried on EINTR: Linux has released the descriptor either way.
  return ::close(Release()) == 0;
}

void FileDescriptor::Reset() noexcept {
  if (fd_ >= 0) ::close(Release());
}

bool MakePipe(Pipe& pipe, int bytes) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  pipe.read_end = FileDescriptor(ends[0]);
  pipe.write_end = FileDescriptor(ends[1]);
  // A larger pipe means fewer switches between us and a compressor; the
  // default size still works if the system refuses.
  (void)::fcntl(ends[1], F_SETPIPE_SZ, bytes);
  return true;
}

size_t WriteCounted(int fd, const char* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t wrote = ::write(fd, bytes + done, length - done);
    if (wrote > 0) {
      done += static_cast<size_t>(wrote);
    } else if (wrote == 0 || errno != EINTR) {
      if (wrote == 0) errno = EIO;
      break;
    }
  }
  return done;
}

Readiness WaitToRead(int fd, int wake) {
  pollfd watched[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    if (::poll(watched, wake >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return Readiness::kReady;  // the read itself reports what is wrong
    }
    if (wake >= 0 && watched[1].revents != 0) return Readiness::kStopped;
    if (watched[0].revents != 0) return Readiness::kReady;
  }
}

bool MayBlock(int fd) {
  struct stat info;
  return ::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode);
}
