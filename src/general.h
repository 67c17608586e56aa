// Stream access: a path opened for reading or writing, either as a plain file
// or through an external compressor chosen by the path's last extension.
//
// Compressors run without a shell: the program opens the file itself and
// hands the descriptor to the compressor as its standard input or output, so
// no path ever reaches a command line. Every descriptor is close-on-exec.
// Failures throw VemoFailure with the message the user sees.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "byte_stream.h"

// Compression kind of a path, by its suffix from the last dot, compared exactly.
enum CompressionKind : int {
  kPlain = 0,  // anything else
  kGzip = 1,   // ".gz", ".GZ"
  kBzip2 = 2,  // ".bzip2", ".bz2", ".BZIP2", ".BZ2"
  kXz = 3,     // ".xz", ".XZ"
  kZstd = 4,   // ".zst", ".ZST"
};

// The compression kind of `path`. Never fails.
int GetExtension(std::string_view path);

// Owns one file descriptor; closes it when destroyed.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor() { Reset(); }

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor and tells whether the close reported no error.
  bool Close();
  void Reset() noexcept;

 private:
  int fd_ = -1;
};

// Owns a child process. A child nobody waited for is reaped when destroyed;
// with `kill_if_abandoned` it is killed first (a decompressor whose output is
// no longer wanted), otherwise it is left to finish (a compressor completing
// its file).
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(pid_t pid, bool kill_if_abandoned) : pid_(pid), kill_(kill_if_abandoned) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  bool IsRunning() const { return pid_ > 0; }
  // Waits for the child and tells whether it exited with status 0.
  bool WaitSucceeded();

 private:
  pid_t pid_ = -1;
  bool kill_ = false;
};

// A stream to read an input from, decompressed if its kind says so.
class InputStream : public ByteSource {
 public:
  InputStream(std::string path, FileDescriptor file, FileDescriptor fd, ChildProcess filter);

  size_t Read(char* buffer, size_t capacity) override;
  // A filter must have exited with status 0.
  void Close() override;
  uint64_t Position() const override;
  int64_t Size() const override;

 private:
  std::string path_;
  // The file itself: for a compressed input, our copy of the descriptor the
  // decompressor reads, whose shared offset tells how far it has got.
  FileDescriptor file_;
  // Destroyed in reverse order: the pipe is closed before the filter is reaped.
  ChildProcess filter_;
  FileDescriptor fd_;
};

// A stream whose bytes end up in a file, compressed if its kind says so.
// Unbuffered: callers write large blocks. Every write error is reported (a
// full disk, a reader that went away). Destroyed without Close(), it lets the
// compressor finish the file and reports nothing; the run is already failing.
class OutputStream : public ByteSink {
 public:
  OutputStream(std::string path, FileDescriptor fd, ChildProcess filter);

  void Write(const char* bytes, size_t length) override;
  // Closes, waits for the compressor and checks it.
  void Close() override;

 private:
  std::string path_;
  // Destroyed in reverse order: the compressor sees the end of its input
  // before we wait for it to finish the file.
  ChildProcess filter_;
  FileDescriptor fd_;
};

// Opens `path` for reading: a plain file, or a decompressor reading it.
// Refuses directories. Throws the GetStreamIn message when it cannot.
std::unique_ptr<InputStream> GetStreamIn(const std::string& path);

// Creates or empties `path` and returns a stream into it, through a
// compressor if its kind says so. Throws the GetStreamOut message when the
// file cannot be created or the compressor cannot be started.
std::unique_ptr<OutputStream> GetStreamOut(const std::string& path);
