#include "io/streams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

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

// How long an output FIFO without a reader is left before it is tried
// again: a reader that comes is waited for no longer than that, and a stop
// is seen at once.
constexpr int kReaderPollMilliseconds = 50;

// `fd`, if a read on it may wait for as long as its writer likes (a pipe,
// a FIFO, a terminal), so that a reader can wait on it beside a stop.
int BlockingOrNone(int fd) { return fd >= 0 && MayBlock(fd) ? fd : -1; }

// What a failure says of a standard descriptor closed at start.
std::string ClosedAtStart(int fd) {
  const char* names[] = {"standard input", "standard output", "standard error"};
  return FormatText(msg::kClosedAtStart, {names[fd]});
}

// The read message for `path` with `reason`, unless the run has stopped:
// a read that failed then was cut short by the stop, whose failure is the
// one to report.
[[noreturn]] void FailRead(const RawInput& raw, const std::string& path, std::string_view reason) {
  raw.ThrowIfStopped();
  Fail(msg::kRead, path, reason);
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
    if (got < 0) FailRead(*raw_, path_, ErrorText(errno));
    return static_cast<size_t>(got);
  }
  // A file cut short while read ends early without a read error: its end
  // would pass for the input's end, and a record cut short for a whole one.
  void Close() override {
    bool cut = raw_->EndedShort();
    raw_->Close();
    if (cut) Fail(msg::kRead, path_, msg::kCutWhileRead);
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
    if (!reader_.Read(buffer, capacity, got)) FailRead(*raw_, path_, reader_.FailureReason());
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
      : path_(std::move(path)),
        raw_(std::move(raw)),
        name_(command.arguments.front()),
        marker_(delivery == Delivery::kFedWithMarker) {
    Pipe out;
    if (!MakePipe(out, kPipeBytes)) FailWithError(msg::kOpenIn, path_, errno);
    if (delivery == Delivery::kDescriptor) {
      decompressor_ = SpawnCompressor(command, Direction::kDecompress, raw_->Descriptor(), out.write_end.Get());
      if (!decompressor_.IsRunning()) FailWithError(msg::kOpenIn, path_, errno);
      from_ = std::move(out.read_end);
      return;
    }
    Pipe in;
    if (!MakePipe(in, kPipeBytes)) FailWithError(msg::kOpenIn, path_, errno);
    decompressor_ = SpawnCompressor(command, Direction::kDecompress, in.read_end.Get(), out.write_end.Get());
    if (!decompressor_.IsRunning()) FailWithError(msg::kOpenIn, path_, errno);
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
    ChildEnd end = decompressor_.Wait();
    PipeFeeder::Outcome fed = PipeFeeder::Outcome::kDelivered;
    if (feeder_) {
      fed = feeder_->Finish();
    } else if (!ReadToTheEnd()) {
      fed = PipeFeeder::Outcome::kRefused;
    }
    raw_->Close();
    if (!end.Succeeded()) FailRead(*raw_, path_, end.Reason());
    if (fed == PipeFeeder::Outcome::kReadFailed) FailRead(*raw_, path_, ErrorText(feeder_->ReadError()));
    if (fed != PipeFeeder::Outcome::kDelivered) FailRead(*raw_, path_, FormatText(msg::kChildLeftInput, {name_}));
    // bzip2 stops at bytes that start no stream, and says it succeeded;
    // one that gave nothing at all did not read its input.
    if (marker_ && !marker_seen_)
      FailRead(*raw_, path_, gave_any_ ? msg::kBzip2Trailing : FormatText(msg::kChildLeftInput, {name_}));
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

  // The decompressor's output, waited for beside the run's stop: its input
  // may be a pipe whose writer pauses for as long as it likes.
  size_t ReadPipe(char* buffer, size_t capacity) {
    for (;;) {
      if (WaitToRead(from_.Get(), raw_->Wake()) == Readiness::kStopped) raw_->ThrowIfStopped();
      ssize_t got = ::read(from_.Get(), buffer, capacity);
      gave_any_ |= got > 0;
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) FailRead(*raw_, path_, ErrorText(errno));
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
  std::string name_;  // the decompressor's
  bool marker_;
  bool marker_seen_ = false;
  bool gave_any_ = false;  // the decompressor wrote some output
  std::string held_;
  FileDescriptor from_;  // the decompressor's output
  ChildProcess decompressor_;
  std::unique_ptr<PipeFeeder> feeder_;
};

// The outputs open anywhere in the process, for the messages of a signal,
// which reaches the process, not a run. Each is listed by its sink while it
// is written and finished.
class OpenOutputs {
 public:
  void Add(const std::string* path) {
    std::lock_guard lock(mutex_);
    paths_.push_back(path);
  }
  void Remove(const std::string* path) {
    std::lock_guard lock(mutex_);
    paths_.erase(std::remove(paths_.begin(), paths_.end(), path), paths_.end());
  }
  std::vector<std::string> Paths() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> paths;
    for (const std::string* path : paths_) paths.push_back(*path);
    return paths;
  }

 private:
  std::mutex mutex_;
  std::vector<const std::string*> paths_;
};

OpenOutputs& TheOpenOutputs() {
  static OpenOutputs outputs;
  return outputs;
}

// Lists an output's path, which must outlive it, until it is finished.
class Listed {
 public:
  explicit Listed(const std::string& path) : path_(&path) { TheOpenOutputs().Add(path_); }
  ~Listed() { Drop(); }
  Listed(const Listed&) = delete;
  Listed& operator=(const Listed&) = delete;
  void Drop() {
    if (path_ != nullptr) TheOpenOutputs().Remove(std::exchange(path_, nullptr));
  }

 private:
  const std::string* path_;
};

class PlainOutput : public ByteSink {
 public:
  PlainOutput(std::string path, FileDescriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  void Write(const char* bytes, size_t length) override {
    if (!WriteAll(fd_.Get(), bytes, length)) FailWithError(msg::kWrite, path_, errno);
  }
  void Close() override {
    if (!fd_.Close()) FailWithError(msg::kWrite, path_, errno);
    listed_.Drop();
  }

 private:
  std::string path_;
  FileDescriptor fd_;
  Listed listed_{path_};
};

// Whether a failed write may cut the file back to where its last whole
// write ended: only a regular file this process created or emptied, never
// one reached through a descriptor that others may be writing too.
enum class CutBack { kToLastWhole, kNever };

// Where the whole BGZF members that follow `from` (where one starts) in the
// file `fd` end: a write cut short leaves the last one partial. `from` when
// the file cannot be read back.
off_t WholeMembersEnd(int fd, off_t from) {
  constexpr size_t kHeaderBytes = 18;
  FileDescriptor file(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (!file.IsOpen() || ::fstat(file.Get(), &info) != 0) return from;
  off_t at = from;
  unsigned char header[kHeaderBytes];
  while (at + static_cast<off_t>(kHeaderBytes) <= info.st_size &&
         ::pread(file.Get(), header, kHeaderBytes, at) == static_cast<ssize_t>(kHeaderBytes)) {
    // The magic, deflate, FEXTRA, and the 'BC' subfield that gives the size.
    if (header[0] != 0x1f || header[1] != 0x8b || header[2] != 8 || (header[3] & 4) == 0 || header[12] != 'B' ||
        header[13] != 'C')
      break;
    off_t next = at + (header[16] | header[17] << 8) + 1;
    if (next > info.st_size) break;
    at = next;
  }
  return at;
}

// A gzip output, compressed in this process.
class GzipOutput : public ByteSink {
 public:
  GzipOutput(std::string path, FileDescriptor fd, int threads, CutBack cut)
      : path_(std::move(path)), fd_(std::move(fd)), cut_(cut), writer_(fd_.Get(), threads) {}
  ~GzipOutput() override {
    if (!writer_.Finished()) (void)writer_.Finish();
  }

  void Write(const char* bytes, size_t length) override {
    off_t whole = WholeSoFar();
    if (!writer_.Write(bytes, length)) FailCutBack(whole, errno);
  }
  void Close() override {
    off_t whole = WholeSoFar();
    if (!writer_.Finish()) FailCutBack(whole, errno);
    if (!fd_.Close()) FailWithError(msg::kWrite, path_, errno);
    listed_.Drop();
  }

 private:
  // Where the file ends now: after the last member written whole, since the
  // writer writes whole members at each call or fails.
  off_t WholeSoFar() const { return cut_ == CutBack::kToLastWhole ? ::lseek(fd_.Get(), 0, SEEK_CUR) : -1; }
  // A write that failed (a full disk, a file-size limit) may have written
  // part of a member: the file is cut back to the whole members before it,
  // so that it stays a valid gzip file of the bytes they hold. The writer
  // writes nothing more once a write failed.
  [[noreturn]] void FailCutBack(off_t whole, int error) {
    if (whole >= 0) (void)!::ftruncate(fd_.Get(), WholeMembersEnd(fd_.Get(), whole));
    FailWithError(msg::kWrite, path_, error);
  }

  std::string path_;
  Listed listed_{path_};  // until the destructor has finished the file
  FileDescriptor fd_;     // outlives the writer
  CutBack cut_;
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
    if (!WriteAll(pipe_.Get(), bytes, length)) FailWithCompressor(errno);
  }
  void Close() override {
    if (!pipe_.Close()) FailWithCompressor(errno);
    ChildEnd end = compressor_.Wait();
    if (!end.Succeeded()) Fail(msg::kWrite, path_, end.Reason());
    listed_.Drop();
  }

 private:
  // A compressor that went away is why its pipe failed: it says how it
  // ended, unless it ended well.
  [[noreturn]] void FailWithCompressor(int error) {
    pipe_.Reset();
    ChildEnd end = compressor_.Wait();
    if (!end.Succeeded()) Fail(msg::kWrite, path_, end.Reason());
    FailWithError(msg::kWrite, path_, error);
  }

  std::string path_;
  Listed listed_{path_};  // until the destructor has waited for the compressor
  FileDescriptor pipe_;   // into the compressor
  ChildProcess compressor_;
};

// Opens an output FIFO, which has no reader yet, without blocking the
// stop: the open is tried again until a reader comes or the run stops.
FileDescriptor OpenFifoForWriting(const std::string& path, const StopSignal& stop) {
  for (;;) {
    FileDescriptor fifo(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fifo.IsOpen()) {
      int flags = ::fcntl(fifo.Get(), F_GETFL);
      if (flags < 0 || ::fcntl(fifo.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        FailWithError(msg::kOpenOut, path, errno);
      return fifo;
    }
    if (errno != ENXIO) FailWithError(msg::kOpenOut, path, errno);
    pollfd wake = {stop.WakeDescriptor(), POLLIN, 0};
    if (::poll(&wake, 1, kReaderPollMilliseconds) > 0) stop.ThrowIfStopped();
  }
}

// The path itself, created if missing. Only a regular file is emptied: a
// FIFO, a terminal or a device keeps whatever it does with earlier bytes.
// An empty file is left alone: on ext4 a truncation to nothing, even of an
// empty file, makes its close write out every block written since, which
// holds the end of a run on the disk's writes where the kernel would
// otherwise write them in its time.
FileDescriptor OpenForWriting(const std::string& path, const StopSignal* stop) {
  struct stat info;
  if (stop != nullptr && ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
    return OpenFifoForWriting(path, *stop);
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
  if (!file.IsOpen() || ::fstat(file.Get(), &info) != 0) FailWithError(msg::kOpenOut, path, errno);
  if (S_ISREG(info.st_mode) && info.st_size > 0 && ::ftruncate(file.Get(), 0) != 0)
    FailWithError(msg::kOpenOut, path, errno);
  return file;
}

// An input's descriptor. A FIFO is opened without waiting for its writer,
// which its reads then wait for beside the stop.
FileDescriptor OpenForReading(const std::string& path) {
  struct stat info;
  bool fifo = ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0)));
  if (!file.IsOpen()) FailWithError(msg::kOpenIn, path, errno);
  if (fifo) {
    int flags = ::fcntl(file.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) FailWithError(msg::kOpenIn, path, errno);
  }
  if (::fstat(file.Get(), &info) != 0) FailWithError(msg::kOpenIn, path, errno);
  if (S_ISDIR(info.st_mode)) FailWithError(msg::kOpenIn, path, EISDIR);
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

std::vector<std::string> OutputsBeingWritten() { return TheOpenOutputs().Paths(); }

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
                                      StretchReader* stretches, const StopSignal* stop) {
  std::optional<int> named = DescriptorNamed(path);
  if (named && closed.IsClosed(*named)) Fail(msg::kOpenIn, path, ClosedAtStart(*named));
  auto raw = std::make_unique<RawInput>(OpenForReading(path), stop);
  Compression kind = CompressionOf(path);
  if (kind == Compression::kPlain) {
    if (!raw->TakeStart()) FailRead(*raw, path, ErrorText(errno));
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
  if (!command) Fail(msg::kOpenIn, path, FormatText(msg::kNotOnPath, {CompressorNames(kind, Direction::kDecompress)}));
  Delivery delivery = kind == Compression::kBzip2 ? Delivery::kFedWithMarker
                      : raw->Rewind()             ? Delivery::kDescriptor
                                                  : Delivery::kFed;
  // A FIFO's decompressor would take a writer not come yet for the end.
  if (delivery == Delivery::kDescriptor && !raw->WaitForBytes()) FailRead(*raw, path, ErrorText(errno));
  return std::make_unique<ProgramInput>(path, std::move(raw), *command, delivery);
}

OutputPlan PlanOutput(const std::string& path, const ClosedDescriptors& closed) {
  if (path.empty()) FailWithError(msg::kOpenOut, path, ENOENT);
  OutputPlan plan;
  plan.path = path;
  plan.kind = CompressionOf(path);
  if (std::optional<int> named = DescriptorNamed(path)) {
    if (closed.IsClosed(*named)) Fail(msg::kOpenOut, path, ClosedAtStart(*named));
    plan.descriptor = FileDescriptor(::fcntl(*named, F_DUPFD_CLOEXEC, 3));
    if (!plan.descriptor.IsOpen()) {
      if (errno == EBADF) Fail(msg::kOpenOut, path, FormatText(msg::kDescriptorNotOpen, {std::to_string(*named)}));
      FailWithError(msg::kOpenOut, path, errno);
    }
    int flags = ::fcntl(plan.descriptor.Get(), F_GETFL);
    if (flags < 0) FailWithError(msg::kOpenOut, path, errno);
    if ((flags & O_ACCMODE) == O_RDONLY)
      Fail(msg::kOpenOut, path, FormatText(msg::kDescriptorReadOnly, {std::to_string(*named)}));
  }
  if (UsesProgram(plan.kind)) {
    plan.compressor = FindCompressor(plan.kind, Direction::kCompress);
    if (!plan.compressor)
      Fail(msg::kOpenOut, path, FormatText(msg::kNotOnPath, {CompressorNames(plan.kind, Direction::kCompress)}));
  }
  return plan;
}

std::unique_ptr<ByteSink> OpenOutput(OutputPlan plan, int threads, const StopSignal* stop) {
  bool by_path = !plan.descriptor.IsOpen();
  FileDescriptor file = by_path ? OpenForWriting(plan.path, stop) : std::move(plan.descriptor);
  if (plan.kind == Compression::kPlain) return std::make_unique<PlainOutput>(plan.path, std::move(file));
  if (plan.kind == Compression::kGzip) {
    struct stat info;
    bool regular = ::fstat(file.Get(), &info) == 0 && S_ISREG(info.st_mode);
    CutBack cut = by_path && regular ? CutBack::kToLastWhole : CutBack::kNever;
    return std::make_unique<GzipOutput>(plan.path, std::move(file), threads, cut);
  }
  if (!plan.compressor)
    Fail(msg::kOpenOut, plan.path, FormatText(msg::kNotOnPath, {CompressorNames(plan.kind, Direction::kCompress)}));
  Pipe pipe;
  if (!MakePipe(pipe, kPipeBytes)) FailWithError(msg::kOpenOut, plan.path, errno);
  ChildProcess compressor = SpawnCompressor(*plan.compressor, Direction::kCompress, pipe.read_end.Get(), file.Get());
  if (!compressor.IsRunning()) FailWithError(msg::kOpenOut, plan.path, errno);
  return std::make_unique<ProgramOutput>(plan.path, std::move(pipe.write_end), std::move(compressor));
}
