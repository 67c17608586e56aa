#include "io/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "base/failure.h"
#include "io/bgzf_writer.h"
#include "io/child_process.h"
#include "io/compression.h"
#include "io/gzip_reader.h"
#include "io/pipe_feeder.h"
#include "io/raw_input.h"

namespace {

constexpr int kPipeBytes = 1 << 20;

// An input read as it is.
class PlainInput : public ByteSource {
 public:
  PlainInput(std::string path, std::unique_ptr<RawInput> raw) : path_(std::move(path)), raw_(std::move(raw)) {}

  size_t Read(char* buffer, size_t capacity) override {
    ssize_t got = raw_->Read(buffer, capacity);
    if (got < 0) Fail(msg::kRead, path_);
    return static_cast<size_t>(got);
  }
  void Close() override { raw_->Close(); }
  uint64_t Position() const override { return raw_->Consumed(); }
  int64_t Size() const override { return raw_->Size(); }

 private:
  std::string path_;
  std::unique_ptr<RawInput> raw_;
};

// A gzip input, inflated in this process.
class GzipInput : public ByteSource {
 public:
  GzipInput(std::string path, std::unique_ptr<RawInput> raw, int threads)
      : path_(std::move(path)), raw_(std::move(raw)), reader_(*raw_, threads) {}

  size_t Read(char* buffer, size_t capacity) override {
    size_t got = 0;
    if (!reader_.Read(buffer, capacity, got)) Fail(msg::kRead, path_);
    return got;
  }
  void Close() override { raw_->Close(); }
  uint64_t Position() const override { return raw_->Consumed(); }
  int64_t Size() const override { return raw_->Size(); }

 private:
  std::string path_;
  std::unique_ptr<RawInput> raw_;
  GzipReader reader_;
};

// An input read through an external decompressor. The decompressor reads
// the input's own descriptor when it can, and from a pipe we feed otherwise.
class ProgramInput : public ByteSource {
 public:
  ProgramInput(std::string path, std::unique_ptr<RawInput> raw, const CompressorCommand& command, bool feed)
      : path_(std::move(path)), raw_(std::move(raw)) {
    Pipe out;
    if (!MakePipe(out, kPipeBytes)) Fail(msg::kOpenIn, path_);
    if (!feed) {
      decompressor_ = SpawnCompressor(command, Direction::kDecompress, raw_->Descriptor(), out.write_end.Get());
      if (!decompressor_.IsRunning()) Fail(msg::kOpenIn, path_);
      from_ = std::move(out.read_end);
      return;
    }
    Pipe in;
    if (!MakePipe(in, kPipeBytes)) Fail(msg::kOpenIn, path_);
    decompressor_ = SpawnCompressor(command, Direction::kDecompress, in.read_end.Get(), out.write_end.Get());
    if (!decompressor_.IsRunning()) Fail(msg::kOpenIn, path_);
    from_ = std::move(out.read_end);
    feeder_ = std::make_unique<PipeFeeder>(*raw_, std::move(in.write_end));
  }
  // The pipe is closed and the decompressor ended before the feeder is
  // stopped, so that neither can block on the other.
  ~ProgramInput() override {
    from_.Reset();
    decompressor_.Abandon();
    feeder_.reset();
  }

  size_t Read(char* buffer, size_t capacity) override {
    for (;;) {
      ssize_t got = ::read(from_.Get(), buffer, capacity);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) Fail(msg::kRead, path_);
    }
  }

  // The decompressor must have exited with status 0, after taking all
  // that was fed to it.
  void Close() override {
    from_.Reset();
    bool succeeded = decompressor_.WaitSucceeded();
    bool delivered = !feeder_ || feeder_->Finish() == PipeFeeder::Outcome::kDelivered;
    raw_->Close();
    if (!succeeded || !delivered) Fail(msg::kRead, path_);
  }
  uint64_t Position() const override {
    if (feeder_) return raw_->Consumed();
    off_t at = ::lseek(raw_->Descriptor(), 0, SEEK_CUR);  // shared with the decompressor
    return at > 0 ? static_cast<uint64_t>(at) : 0;
  }
  int64_t Size() const override { return raw_->Size(); }

 private:
  std::string path_;
  std::unique_ptr<RawInput> raw_;
  FileDescriptor from_;  // the decompressor's output
  ChildProcess decompressor_;
  std::unique_ptr<PipeFeeder> feeder_;
};

class PlainOutput : public ByteSink {
 public:
  PlainOutput(std::string path, FileDescriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  void Write(const char* bytes, size_t length) override {
    if (!WriteAll(fd_.Get(), bytes, length)) Fail(msg::kWrite, path_);
  }
  void Close() override {
    if (!fd_.Close()) Fail(msg::kWrite, path_);
  }

 private:
  std::string path_;
  FileDescriptor fd_;
};

// A gzip output, compressed in this process.
class GzipOutput : public ByteSink {
 public:
  GzipOutput(std::string path, FileDescriptor fd, int threads)
      : path_(std::move(path)), fd_(std::move(fd)), writer_(fd_.Get(), threads) {}
  ~GzipOutput() override {
    if (!writer_.Finished()) (void)writer_.Finish();
  }

  void Write(const char* bytes, size_t length) override {
    if (!writer_.Write(bytes, length)) Fail(msg::kWrite, path_);
  }
  void Close() override {
    if (!writer_.Finish() || !fd_.Close()) Fail(msg::kWrite, path_);
  }

 private:
  std::string path_;
  FileDescriptor fd_;  // outlives the writer
  BgzfWriter writer_;
};

// An output written through an external compressor.
class ProgramOutput : public ByteSink {
 public:
  ProgramOutput(std::string path, FileDescriptor pipe, ChildProcess compressor)
      : path_(std::move(path)), pipe_(std::move(pipe)), compressor_(std::move(compressor)) {}
  // The compressor sees the end of its input and is left to finish the file.
  ~ProgramOutput() override {
    pipe_.Reset();
    compressor_.Abandon();
  }

  void Write(const char* bytes, size_t length) override {
    if (!WriteAll(pipe_.Get(), bytes, length)) Fail(msg::kWrite, path_);
  }
  void Close() override {
    if (!pipe_.Close()) Fail(msg::kWrite, path_);
    if (!compressor_.WaitSucceeded()) Fail(msg::kWrite, path_);
  }

 private:
  std::string path_;
  FileDescriptor pipe_;  // into the compressor
  ChildProcess compressor_;
};

}  // namespace

std::unique_ptr<ByteSource> OpenInput(const std::string& path, int threads) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (!file.IsOpen() || ::fstat(file.Get(), &info) != 0 || S_ISDIR(info.st_mode)) Fail(msg::kOpenIn, path);
  auto raw = std::make_unique<RawInput>(std::move(file));
  Compression kind = CompressionOf(path);
  if (kind == Compression::kPlain) {
    if (!raw->TakeStart()) Fail(msg::kRead, path);
    kind = CompressionOfContent(raw->Start());
  }
  switch (kind) {
    case Compression::kPlain:
      return std::make_unique<PlainInput>(path, std::move(raw));
    case Compression::kGzip:
      return std::make_unique<GzipInput>(path, std::move(raw), threads);
    case Compression::kBzip2:
    case Compression::kXz:
    case Compression::kZstd:
      break;
  }
  std::optional<CompressorCommand> command = FindCompressor(kind, Direction::kDecompress);
  if (!command) Fail(msg::kOpenIn, path);
  bool feed = !raw->Rewind();
  return std::make_unique<ProgramInput>(path, std::move(raw), *command, feed);
}

std::unique_ptr<ByteSink> OpenOutput(const std::string& path, int threads) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.IsOpen()) Fail(msg::kOpenOut, path);
  Compression kind = CompressionOf(path);
  if (kind == Compression::kPlain) return std::make_unique<PlainOutput>(path, std::move(file));
  if (kind == Compression::kGzip) return std::make_unique<GzipOutput>(path, std::move(file), threads);
  std::optional<CompressorCommand> command = FindCompressor(kind, Direction::kCompress);
  Pipe pipe;
  if (!command || !MakePipe(pipe, kPipeBytes)) Fail(msg::kOpenOut, path);
  ChildProcess compressor = SpawnCompressor(*command, Direction::kCompress, pipe.read_end.Get(), file.Get());
  if (!compressor.IsRunning()) Fail(msg::kOpenOut, path);
  return std::make_unique<ProgramOutput>(path, std::move(pipe.write_end), std::move(compressor));
}
