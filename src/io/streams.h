// Files opened for the merge: plain, or through an external compressor
// chosen by the path's last extension (see compression.h). Every descriptor
// is close-on-exec. Failures throw VemoFailure with the message the user sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "io/byte_stream.h"
#include "io/child_process.h"
#include "io/file_descriptor.h"

// An input, decompressed if its kind says so.
class InputStream : public ByteSource {
 public:
  InputStream(std::string path, FileDescriptor file, FileDescriptor pipe, ChildProcess decompressor);
  // The pipe is closed before the decompressor is ended and reaped, so that
  // it cannot block on a write nobody reads.
  ~InputStream() override;

  size_t Read(char* buffer, size_t capacity) override;
  // A decompressor must have exited with status 0.
  void Close() override;
  uint64_t Position() const override;
  int64_t Size() const override;
  int BlockingDescriptor() const override;

 private:
  int ReadEnd() const { return pipe_.IsOpen() ? pipe_.Get() : file_.Get(); }

  std::string path_;
  // The file itself: for a compressed input, our copy of the descriptor the
  // decompressor reads, whose shared offset tells how far it has got.
  FileDescriptor file_;
  FileDescriptor pipe_;  // from the decompressor, if there is one
  ChildProcess decompressor_;
};

// An output whose bytes end up in a file, compressed if its kind says so.
// Unbuffered: callers write large blocks. Every write error is reported (a
// full disk, a reader that went away).
class OutputStream : public ByteSink {
 public:
  OutputStream(std::string path, FileDescriptor fd, ChildProcess compressor);
  // Without Close(): the compressor sees the end of its input and is left
  // to finish the file, and nothing is reported; the run is already failing.
  ~OutputStream() override;

  void Write(const char* bytes, size_t length) override;
  // Closes, waits for the compressor and checks it.
  void Close() override;

 private:
  std::string path_;
  FileDescriptor fd_;  // the file, or the pipe into the compressor
  ChildProcess compressor_;
};

// Opens `path` for reading: a plain file, or a decompressor reading it.
// Refuses directories. Throws the GetStreamIn message when it cannot.
std::unique_ptr<InputStream> OpenInput(const std::string& path);

// Creates or empties `path` and returns a stream into it, through a
// compressor if its kind says so. Throws the GetStreamOut message when the
// file cannot be created or the compressor cannot be started.
std::unique_ptr<OutputStream> OpenOutput(const std::string& path);
