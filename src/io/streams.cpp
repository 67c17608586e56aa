#include "io/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/failure.h"
#include "io/bgzf_writer.h"
#include "io/child_process.h"
#include "io/gzip_reader.h"
#include "io/pipe_feeder.h"
#include "io/raw_input.h"

namespace {

constexpr int kPipeBytes = 1 << 20;

// bzip2 and lbzip2 stop at the first bytes after a stream that start no
// other stream and report success, dropping whatever follows. So this
// stream is fed after every bzip2 input: the marker it holds comes out only
// if the decompressor read everything before it. It is `bzip2 -9` of
// kBzip2Marker.
constexpr char kBzip2Marker[] = "\n\0vemo: end of the bzip2 input\0\xff";
constexpr size_t kBzip2MarkerBytes = sizeof kBzip2Marker - 1;
constexpr unsigned char kBzip2MarkerStream[] = {
    0x42, 0x5a, 0x68, 0x39, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0xb0, 0x1f, 0xf1, 0x28, 0x00, 0x00, 0x01, 0x59, 0x80,
    0xc0, 0x10, 0x40, 0x00, 0x10, 0x10, 0x17, 0x63, 0xc7, 0x10, 0x00, 0x00, 0xa0, 0x00, 0x31, 0x4c, 0x26, 0x9a, 0x03,
    0x4c, 0x42, 0x9a, 0x64, 0x69, 0xa6, 0x43, 0x4c, 0x81, 0xd9, 0x43, 0x34, 0xd3, 0xba, 0xbf, 0x20, 0x49, 0xad, 0x2d,
    0x4f, 0x41, 0x59, 0x24, 0x56, 0x24, 0x3e, 0x2e, 0xe4, 0x8a, 0x70, 0xa1, 0x21, 0x60, 0x3f, 0xe2, 0x50};

std::string_view Bzip2MarkerStream() {
  return {reinterpret_cast<const char*>(kBzip2MarkerStream), sizeof kBzip2MarkerStream};
}

// `fd`, if a read on it may wait for as long as its writer likes (a pipe,
// a FIFO, a terminal), so that a reader can wait on it beside a stop.
int BlockingOrNone(int fd) {
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0 || S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return -1;
  return fd;
}

// An input read as it is.
class PlainInput : public ByteSource {
 public:
  PlainInput(std::string path, std::unique_ptr<RawInput> raw, StretchReader* stretches)
      : path_(std::move(path)), raw_(std::move(raw)) {
    if (stretches != nullptr) raw_->ReadInStretches(stretches);
  }

  size_t Read(char* buffer, size_t capacity) override {
    ssize_t got = raw_->Read(buffer, capacity);
    if (got < 0) Fail(msg::kRead, path_);
    return static_cast<size_t>(got);
  }
  // A file cut short while read ends early without a read error: its end
  // would pass for the input's end, and a record cut short for a whole one.
  void Close() override {
    bool cut = raw_->EndedShort();
    raw_->Close();
    if (cut) Fail(msg::kRead, path_);
  }
  uint64_t Position() const override { return raw_->Consumed(); }
  int64_t Size() const override { return raw_->Size(); }
  // Bytes taken early come first, without waiting.
  int BlockingDescriptor() const override { return raw_->Start().empty() ? BlockingOrNone(raw_->Descriptor()) : -1; }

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
  size_t ReadBlock(ByteBuffer& buffer, size_t room, size_t capacity) override {
    size_t start = 0;
    if (reader_.HandOver(buffer, room, capacity, start)) return start;
    return ByteSource::ReadBlock(buffer, room, capacity);
  }
  void Close() override { raw_->Close(); }
  uint64_t Position() const override { return raw_->Consumed(); }
  int64_t Size() const override { return raw_->Size(); }

 private:
  std::string path_;
  std::unique_ptr<RawInput> raw_;
  GzipReader reader_;
};

// How a decompressor gets the bytes of its input.
enum class Delivery {
  kDescriptor,     // it reads the input's own descriptor
  kFed,            // from a pipe this process feeds
  kFedWithMarker,  // the same, then the bzip2 marker stream, which must come
                   // out at the end of its output
};

// An input read through an external decompressor. The decompressor reads
// the input's own descriptor when it can, and from a pipe we feed otherwise.
class ProgramInput : public ByteSource {
 public:
  ProgramInput(std::string path, std::unique_ptr<RawInput> raw, const CompressorCommand& command, Delivery delivery)
      : path_(std::move(path)), raw_(std::move(raw)), marker_(delivery == Delivery::kFedWithMarker) {
    Pipe out;
    if (!MakePipe(out, kPipeBytes)) Fail(msg::kOpenIn, path_);
    if (delivery == Delivery::kDescriptor) {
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
    feeder_ = std::make_unique<PipeFeeder>(*raw_, std::move(in.write_end),
                                           marker_ ? Bzip2MarkerStream() : std::string_view());
  }
  // The pipe is closed and the decompressor ended before the feeder is
  // stopped, so that neither can block on the other.
  ~ProgramInput() override {
    from_.Reset();
    decompressor_.Abandon();
    feeder_.reset();
  }

  size_t Read(char* buffer, size_t capacity) override {
    return marker_ ? ReadBeforeMarker(buffer, capacity) : ReadPipe(buffer, capacity);
  }

  // The decompressor must have exited with status 0, after taking the
  // whole input and, for bzip2, giving out the marker.
  void Close() override {
    from_.Reset();
    bool succeeded = decompressor_.WaitSucceeded();
    bool delivered = feeder_ ? feeder_->Finish() == PipeFeeder::Outcome::kDelivered : ReadToTheEnd();
    raw_->Close();
    if (!succeeded || !delivered || (marker_ && !marker_seen_)) Fail(msg::kRead, path_);
  }
  uint64_t Position() const override {
    if (feeder_) return raw_->Consumed();
    off_t at = ::lseek(raw_->Descriptor(), 0, SEEK_CUR);  // shared with the decompressor
    return at > 0 ? static_cast<uint64_t>(at) : 0;
  }
  int64_t Size() const override { return raw_->Size(); }
  // The pipe from the decompressor, unless bytes kept back to find the
  // marker are waiting.
  int BlockingDescriptor() const override { return marker_ ? -1 : BlockingOrNone(from_.Get()); }

 private:
  // Whether the decompressor read its input to the end, as far as can be
  // told: to the size of a regular file.
  bool ReadToTheEnd() const {
    int64_t size = raw_->Size();
    return size < 0 || ::lseek(raw_->Descriptor(), 0, SEEK_CUR) == size;
  }

  size_t ReadPipe(char* buffer, size_t capacity) {
    for (;;) {
      ssize_t got = ::read(from_.Get(), buffer, capacity);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) Fail(msg::kRead, path_);
    }
  }

  // Holds the last bytes back until the end shows whether they are the
  // marker. `capacity` is far larger than the marker.
  size_t ReadBeforeMarker(char* buffer, size_t capacity) {
    for (;;) {
      size_t held = held_.size();
      std::memcpy(buffer, held_.data(), held);
      size_t got = ReadPipe(buffer + held, capacity - held);
      size_t total = held + got;
      held_.clear();
      if (got == 0) {
        if (std::string_view(buffer, total) == std::string_view(kBzip2Marker, kBzip2MarkerBytes)) {
          marker_seen_ = true;
          return 0;
        }
        return total;  // the input's own last bytes, or its end
      }
      size_t keep = std::min(total, kBzip2MarkerBytes);
      held_.assign(buffer + total - keep, keep);
      if (total > keep) return total - keep;
    }
  }

  std::string path_;
  std::unique_ptr<RawInput> raw_;
  bool marker_;
  bool marker_seen_ = false;
  std::string held_;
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

// The path itself, created if missing. Only a regular file is emptied: a
// FIFO, a terminal or a device keeps whatever it does with earlier bytes.
// An empty file is left alone: on ext4 a truncation to nothing, even of an
// empty file, makes its close write out every block written since, which
// holds the end of a run on the disk's writes where the kernel would
// otherwise write them in its time.
FileDescriptor OpenForWriting(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
  struct stat info;
  if (!file.IsOpen() || ::fstat(file.Get(), &info) != 0) Fail(msg::kOpenOut, path);
  if (S_ISREG(info.st_mode) && info.st_size > 0 && ::ftruncate(file.Get(), 0) != 0) Fail(msg::kOpenOut, path);
  return file;
}

// A descriptor number as /proc writes it: decimal, no sign, no leading zero.
std::optional<int> DescriptorNumber(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  int fd = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (error != std::errc() || end != text.data() + text.size() || fd < 0) return std::nullopt;
  return fd;
}

}  // namespace

std::optional<int> DescriptorNamed(const std::string& path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
    if (path.compare(0, folder.size(), folder) == 0)
      return DescriptorNumber(std::string_view(path).substr(folder.size()));
  }
  return std::nullopt;
}

std::unique_ptr<StretchReader> StretchReaderFor(int threads) {
  // With fewer threads the read is not what the run waits on, and there is
  // no processor to spare for it. From eight, with the kept records written
  // in runs, the reading is the busiest thread of the run unless a third
  // stretch shares it.
  constexpr int kThreadsForStretches = 4, kThreadsForThirds = 8;
  if (threads < kThreadsForStretches) return nullptr;
  try {
    return std::make_unique<StretchReader>(threads < kThreadsForThirds ? 1 : 2);
  } catch (const std::system_error&) {
    return nullptr;  // read whole, as without it
  }
}

std::unique_ptr<ByteSource> OpenInput(const std::string& path, int threads, const ClosedDescriptors& closed,
                                      StretchReader* stretches) {
  std::optional<int> named = DescriptorNamed(path);
  if (named && closed.IsClosed(*named)) Fail(msg::kOpenIn, path);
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
      return std::make_unique<PlainInput>(path, std::move(raw), stretches);
    case Compression::kGzip:
      return std::make_unique<GzipInput>(path, std::move(raw), threads);
    case Compression::kBzip2:
    case Compression::kXz:
    case Compression::kZstd:
      break;
  }
  std::optional<CompressorCommand> command = FindCompressor(kind, Direction::kDecompress);
  if (!command) Fail(msg::kOpenIn, path);
  Delivery delivery = kind == Compression::kBzip2 ? Delivery::kFedWithMarker
                      : raw->Rewind()             ? Delivery::kDescriptor
                                                  : Delivery::kFed;
  return std::make_unique<ProgramInput>(path, std::move(raw), *command, delivery);
}

OutputPlan PlanOutput(const std::string& path, const ClosedDescriptors& closed) {
  if (path.empty()) Fail(msg::kOpenOut, path);
  OutputPlan plan;
  plan.path = path;
  plan.kind = CompressionOf(path);
  if (std::optional<int> named = DescriptorNamed(path)) {
    if (closed.IsClosed(*named)) Fail(msg::kOpenOut, path);
    plan.descriptor = FileDescriptor(::fcntl(*named, F_DUPFD_CLOEXEC, 3));
    int flags = plan.descriptor.IsOpen() ? ::fcntl(plan.descriptor.Get(), F_GETFL) : -1;
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) Fail(msg::kOpenOut, path);
  }
  if (UsesProgram(plan.kind)) {
    plan.compressor = FindCompressor(plan.kind, Direction::kCompress);
    if (!plan.compressor) Fail(msg::kOpenOut, path);
  }
  return plan;
}

std::unique_ptr<ByteSink> OpenOutput(OutputPlan plan, int threads) {
  FileDescriptor file = plan.descriptor.IsOpen() ? std::move(plan.descriptor) : OpenForWriting(plan.path);
  if (plan.kind == Compression::kPlain) return std::make_unique<PlainOutput>(plan.path, std::move(file));
  if (plan.kind == Compression::kGzip) return std::make_unique<GzipOutput>(plan.path, std::move(file), threads);
  Pipe pipe;
  if (!plan.compressor || !MakePipe(pipe, kPipeBytes)) Fail(msg::kOpenOut, plan.path);
  ChildProcess compressor = SpawnCompressor(*plan.compressor, Direction::kCompress, pipe.read_end.Get(), file.Get());
  if (!compressor.IsRunning()) Fail(msg::kOpenOut, plan.path);
  return std::make_unique<ProgramOutput>(plan.path, std::move(pipe.write_end), std::move(compressor));
}
