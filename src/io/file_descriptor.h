// A move-only owner of one file descriptor.
#pragma once

#include <cstddef>

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  // Closes the descriptor, ignoring errors: a caller that cares calls Close().
  ~FileDescriptor() { Reset(); }

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Gives up ownership: the caller closes what it returns.
  int Release();
  // Closes the descriptor and tells whether the close reported no error.
  bool Close();
  void Reset() noexcept;

 private:
  int fd_ = -1;
};

// Both ends of a new pipe, close-on-exec.
struct Pipe {
  FileDescriptor read_end;
  FileDescriptor write_end;
};

// Makes a pipe of about `bytes` (the system's default if it refuses more).
// False when no pipe can be had.
bool MakePipe(Pipe& pipe, int bytes);

// Writes what it can of `length` bytes, retrying short and interrupted
// writes; returns how many it wrote, errno telling why when fewer.
size_t WriteCounted(int fd, const char* bytes, size_t length);
// Writes all `length` bytes, as WriteCounted() does. False on a write error
// (errno tells which).
inline bool WriteAll(int fd, const char* bytes, size_t length) { return WriteCounted(fd, bytes, length) == length; }

// What a wait on a descriptor and a stop at once came to.
enum class Readiness {
  kReady,    // `fd` has bytes, its end or an error to give: read it
  kStopped,  // `wake` became readable first: the run stopped
};

// Waits until a read on `fd` would not block, or `wake` (an eventfd that
// becomes readable when the run stops; -1 for none) is readable.
Readiness WaitToRead(int fd, int wake);

// Whether a read on `fd` may wait for as long as its writer likes (a pipe,
// a FIFO, a terminal, a socket), unlike a regular file's or a disk's.
bool MayBlock(int fd);
