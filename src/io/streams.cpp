#include "io/streams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "io/bgzf_file.h"
#include "io/bgzf_writer.h"
#include "io/child_process.h"
#include "io/file_descriptor.h"
#include "io/gzip_reader.h"
#include "io/pipe_feeder.h"
#include "io/raw_input.h"

extern char** environ;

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
  GzipInput(std::string path, std::unique_ptr<RawInput> raw, WorkerPool* pool)
      : path_(std::move(path)),
        raw_(std::move(raw)),
        own_pool_(pool == nullptr ? std::make_unique<WorkerPool>(0) : nullptr),
        reader_(*raw_, pool != nullptr ? *pool : *own_pool_) {}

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
  std::unique_ptr<WorkerPool> own_pool_;  // without the run's: none but this thread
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

bool IsRegularFile(int fd) {
  struct stat info;
  return fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Whether an output may be cut back after a failure: a regular file opened
// by its path. A descriptor the program was given may be shared with others
// who append to it.
bool MayCut(const std::string& path, int fd) { return !DescriptorNamed(path) && IsRegularFile(fd); }

// A descriptor that reads the regular file `fd` writes, or none: outputs
// are opened for writing only.
FileDescriptor ReopenForReading(int fd) {
  if (!IsRegularFile(fd)) return {};
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  return FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// A file's bytes from `offset` up to `end`.
class FileSlice : public ByteSource {
 public:
  FileSlice(FileDescriptor file, uint64_t offset, uint64_t end) : file_(std::move(file)), at_(offset), end_(end) {}

  size_t Read(char* buffer, size_t capacity) override {
    if (at_ >= end_) return 0;
    size_t wanted = static_cast<size_t>(std::min<uint64_t>(capacity, end_ - at_));
    for (;;) {
      ssize_t got = ::pread(file_.Get(), buffer, wanted, static_cast<off_t>(at_));
      if (got >= 0) {
        at_ += static_cast<uint64_t>(got);
        if (got == 0) end_ = at_;
        return static_cast<size_t>(got);
      }
      if (errno != EINTR) return 0;
    }
  }
  void Close() override { file_.Reset(); }

 private:
  FileDescriptor file_;
  uint64_t at_;
  uint64_t end_;
};

// A decompressor reading `file` into a pipe, for reading an output back.
// Its complaints go to /dev/null: the file it reads may have been cut short
// by the failure already reported.
class ReadThrough : public ByteSource {
 public:
  ReadThrough(const CompressorCommand& command, FileDescriptor file) {
    Pipe pipe;
    FileDescriptor quiet(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!file.IsOpen() || !quiet.IsOpen() || !MakePipe(pipe, kPipeBytes)) return;
    decompressor_ = SpawnCompressor(command, Direction::kDecompress, file.Get(), pipe.write_end.Get(), quiet.Get());
    if (!decompressor_.IsRunning()) return;
    from_ = std::move(pipe.read_end);
  }
  // The pipe is closed first, so that a decompressor not read to its end
  // stops; then it is ended with its process group.
  ~ReadThrough() override {
    from_.Reset();
    decompressor_.Abandon();
  }

  size_t Read(char* buffer, size_t capacity) override {
    if (!from_.IsOpen()) return 0;
    for (;;) {
      ssize_t got = ::read(from_.Get(), buffer, capacity);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return 0;
    }
  }
  void Close() override {
    from_.Reset();
    decompressor_.Abandon();
  }

 private:
  FileDescriptor from_;
  ChildProcess decompressor_;
};

// `name` in the first folder of PATH that holds it.
std::optional<std::string> ProgramOnPath(const std::string& name) {
  const char* search = std::getenv("PATH");
  std::string folders = search != nullptr ? search : "/bin:/usr/bin";
  for (size_t start = 0; start <= folders.size();) {
    size_t end = std::min(folders.find(':', start), folders.size());
    std::string program = (end > start ? folders.substr(start, end - start) : ".") + "/" + name;
    if (::access(program.c_str(), X_OK) == 0) return program;
    start = end + 1;
  }
  return std::nullopt;
}

// The decompressor that reads an output back: one that gives out every
// block before the end of a file cut short, and the same ones every time,
// as bzip2 and xz on one thread do. lbzip2, and xz on several, may end at
// the cut before they give out the blocks they have decoded.
std::optional<CompressorCommand> ReadBackCommand(const std::string& path) {
  std::optional<CompressorCommand> command = FindCompressor(CompressionOf(path), Direction::kDecompress);
  if (!command) return command;
  std::vector<std::string>& arguments = command->arguments;
  if (arguments.front() == "lbzip2") {
    std::optional<std::string> bzip2 = ProgramOnPath("bzip2");
    if (!bzip2) return std::nullopt;
    return CompressorCommand{*bzip2, {"bzip2", "-cd"}};
  }
  std::replace(arguments.begin(), arguments.end(), std::string("-T0"), std::string("-T1"));
  return command;
}

// Skips `count` bytes of `source`; false if it ends first.
bool Skip(ByteSource& source, uint64_t count) {
  char buffer[1 << 16];
  while (count > 0) {
    size_t got = source.Read(buffer, static_cast<size_t>(std::min<uint64_t>(count, sizeof buffer)));
    if (got == 0) return false;
    count -= got;
  }
  return true;
}

// Waits until the reader of the pipe `fd` writes into has taken every byte
// in it; false if it went away first. A compressor that exits without
// reading everything leaves its file short; with nothing else to go by, its
// exit status would pass it.
bool WaitUntilTaken(int fd) {
  // How often it looks while the reader is still reading: only at the end
  // of a run, for what its pipe holds then.
  constexpr int kLookMilliseconds = 10;
  for (;;) {
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting == 0) return true;
    pollfd gone{.fd = fd, .events = 0, .revents = 0};  // POLLERR once no reader is left
    if (::poll(&gone, 1, kLookMilliseconds) > 0 && (gone.revents & POLLERR) != 0)
      return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0;
  }
}

class PlainOutput : public ByteSink {
 public:
  PlainOutput(std::string path, FileDescriptor fd)
      : path_(std::move(path)), fd_(std::move(fd)), cuttable_(MayCut(path_, fd_.Get())) {}

  // A write that failed is not followed by others: the file ends where it
  // failed, and holds every byte before that.
  void Write(const char* bytes, size_t length) override {
    if (error_ != 0) FailWithError(msg::kWrite, path_, error_);
    size_t wrote = WriteCounted(fd_.Get(), bytes, length);
    written_ += wrote;
    if (wrote == length) return;
    error_ = errno;
    FailWithError(msg::kWrite, path_, error_);
  }
  void Close() override {
    if (!fd_.Close()) FailWithError(msg::kWrite, path_, errno);
    listed_.Drop();
  }
  bool CanCut() const override { return cuttable_; }
  uint64_t Salvage() noexcept override { return written_; }
  std::unique_ptr<ByteSource> ReadBack(uint64_t offset) override {
    FileDescriptor file = ReopenForReading(fd_.Get());
    if (!file.IsOpen()) return nullptr;
    return std::make_unique<FileSlice>(std::move(file), offset, written_);
  }
  uint64_t CutTo(uint64_t length) noexcept override {
    if (length < written_ && fd_.IsOpen() && ::ftruncate(fd_.Get(), static_cast<off_t>(length)) == 0) {
      written_ = length;
      (void)::lseek(fd_.Get(), static_cast<off_t>(length), SEEK_SET);
    }
    return written_;
  }

 private:
  std::string path_;
  FileDescriptor fd_;
  Listed listed_{path_};
  bool cuttable_;
  uint64_t written_ = 0;  // bytes that reached the file
  int error_ = 0;         // of the write that failed
};

// A gzip output, compressed in this process.
class GzipOutput : public ByteSink {
 public:
  GzipOutput(std::string path, FileDescriptor fd, WorkerPool* pool)
      : path_(std::move(path)),
        fd_(std::move(fd)),
        own_pool_(pool == nullptr ? std::make_unique<WorkerPool>(0) : nullptr),
        writer_(fd_.Get(), pool != nullptr ? *pool : *own_pool_),
        cuttable_(MayCut(path_, fd_.Get())) {}
  ~GzipOutput() override {
    if (!writer_.Finished()) (void)writer_.Finish();
  }

  void Write(const char* bytes, size_t length) override {
    if (!writer_.Write(bytes, length)) FailWithError(msg::kWrite, path_, writer_.Error());
  }
  void Commit() override {
    if (!writer_.Flush()) FailWithError(msg::kWrite, path_, writer_.Error());
  }
  void Close() override {
    if (!writer_.Finish()) FailWithError(msg::kWrite, path_, writer_.Error());
    if (!fd_.Close()) FailWithError(msg::kWrite, path_, errno);
    listed_.Drop();
  }
  bool CanCut() const override { return cuttable_; }
  // What is still being compressed is written out first: it may be needed
  // for the output to hold what its table lists.
  uint64_t Salvage() noexcept override {
    if (!writer_.Finished()) {
      (void)writer_.Flush();
      writer_.Stop();
    }
    return writer_.WrittenInput();
  }
  std::unique_ptr<ByteSource> ReadBack(uint64_t offset) override {
    FileDescriptor file = ReopenForReading(fd_.Get());
    if (!file.IsOpen()) return nullptr;
    return ReadBgzf(std::move(file), offset);
  }
  // At the end of its whole blocks, which the writer knows, the file is
  // ended without being read back.
  uint64_t CutTo(uint64_t length) noexcept override {
    if (length == writer_.WrittenInput() && fd_.IsOpen()) {
      off_t end = static_cast<off_t>(writer_.WrittenOutput());
      if (::ftruncate(fd_.Get(), end) == 0 && ::lseek(fd_.Get(), end, SEEK_SET) == end &&
          WriteCounted(fd_.Get(), reinterpret_cast<const char*>(kBgzfEndBlock), kBgzfEndBlockBytes) ==
              kBgzfEndBlockBytes)
        return length;
    }
    FileDescriptor file = ReopenForReading(fd_.Get());
    if (!file.IsOpen()) return writer_.WrittenInput();
    return CutBgzf(file.Get(), fd_.Get(), length);
  }

 private:
  std::string path_;
  Listed listed_{path_};                  // until the destructor has finished the file
  FileDescriptor fd_;                     // outlives the writer
  std::unique_ptr<WorkerPool> own_pool_;  // without the run's: none but this thread
  BgzfWriter writer_;
  bool cuttable_;
};

// An output written through an external compressor.
class ProgramOutput : public ByteSink {
 public:
  ProgramOutput(std::string path, FileDescriptor pipe, ChildProcess compressor, std::string program,
                FileDescriptor file)
      : path_(std::move(path)),
        pipe_(std::move(pipe)),
        compressor_(std::move(compressor)),
        program_(std::move(program)),
        file_(std::move(file)) {}
  // The compressor sees the end of its input and is left to finish the file.
  ~ProgramOutput() override {
    pipe_.Reset();
    compressor_.Abandon();
  }

  // A pipe that breaks means the compressor went away: how it ended says why.
  void Write(const char* bytes, size_t length) override {
    if (finished_) Fail(msg::kWrite, path_, failure_.empty() ? ErrorText(EPIPE) : failure_);
    size_t wrote = WriteCounted(pipe_.Get(), bytes, length);
    given_ += wrote;
    if (wrote == length) return;
    int error = errno;
    if (error != EPIPE) FailWithError(msg::kWrite, path_, error);
    Finish();
    if (failure_.empty()) failure_ = FormatText(msg::kWhyUnread, {program_});
    Fail(msg::kWrite, path_, failure_);
  }
  void Close() override {
    Finish();
    if (!failure_.empty()) Fail(msg::kWrite, path_, failure_);
  }
  uint64_t Salvage() noexcept override {
    try {
      Finish();
      if (failure_.empty()) return given_;
      if (!IsRegularFile(file_.Get())) return given_ - unread_;  // all that can be told
      uint64_t readable = 0;
      if (std::unique_ptr<ByteSource> back = ReadBack(0)) {
        char buffer[1 << 16];
        while (size_t got = back->Read(buffer, sizeof buffer)) readable += got;
      }
      return std::min(readable, given_);
    } catch (...) {
      return 0;  // no memory to tell: nothing can be counted on
    }
  }
  std::unique_ptr<ByteSource> ReadBack(uint64_t offset) override {
    std::optional<CompressorCommand> command = ReadBackCommand(path_);
    if (!command) return nullptr;
    auto back = std::make_unique<ReadThrough>(*command, ReopenForReading(file_.Get()));
    if (!Skip(*back, offset)) return nullptr;
    return back;
  }

 private:
  // Waits until the compressor has taken everything, ends its input and
  // waits for it to finish; once. `failure_` then says why it failed.
  void Finish() {
    if (finished_) return;
    finished_ = true;
    bool taken = WaitUntilTaken(pipe_.Get());
    int waiting = 0;
    if (!taken && ::ioctl(pipe_.Get(), FIONREAD, &waiting) == 0) unread_ = static_cast<uint64_t>(waiting);
    int close_error = pipe_.Close() ? 0 : errno;
    ChildEnd end = compressor_.Wait();
    if (!end.Succeeded()) {
      failure_ = end.Reason();
    } else if (!taken) {
      failure_ = FormatText(msg::kWhyUnread, {program_});
    } else if (close_error != 0) {
      failure_ = ErrorText(close_error);
    }
  }

  std::string path_;
  Listed listed_{path_};  // until the destructor has waited for the compressor
  FileDescriptor pipe_;   // into the compressor
  ChildProcess compressor_;
  std::string program_;
  FileDescriptor file_;  // the compressor's output, to read it back
  uint64_t given_ = 0;   // bytes written into the pipe
  uint64_t unread_ = 0;  // of those, left in the pipe by a compressor that went away
  bool finished_ = false;
  std::string failure_;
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

std::unique_ptr<StretchReader> StretchReaderFor(int threads, WorkerPool& pool) {
  // With fewer threads the read is not what the run waits on, and there is
  // no processor to spare for it. From eight, with the kept records written
  // in runs, the reading is the busiest thread of the run unless a third
  // stretch shares it.
  constexpr int kThreadsForStretches = 4, kThreadsForThirds = 8;
  if (threads < kThreadsForStretches) return nullptr;
  return std::make_unique<StretchReader>(pool, threads < kThreadsForThirds ? 1 : 2);
}

std::unique_ptr<ByteSource> OpenInput(const std::string& path, StreamThreads threads, const ClosedDescriptors& closed,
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
      return std::make_unique<GzipInput>(path, std::move(raw), threads.pool);
    case Compression::kBzip2:
    case Compression::kXz:
    case Compression::kZstd:
      break;
  }
  std::optional<CompressorCommand> command = FindCompressor(kind, Direction::kDecompress, threads.programs);
  if (!command) Fail(msg::kOpenIn, path, FormatText(msg::kNotOnPath, {CompressorNames(kind, Direction::kDecompress)}));
  Delivery delivery = kind == Compression::kBzip2 ? Delivery::kFedWithMarker
                      : raw->Rewind()             ? Delivery::kDescriptor
                                                  : Delivery::kFed;
  // A FIFO's decompressor would take a writer not come yet for the end.
  if (delivery == Delivery::kDescriptor && !raw->WaitForBytes()) FailRead(*raw, path, ErrorText(errno));
  return std::make_unique<ProgramInput>(path, std::move(raw), *command, delivery);
}

OutputPlan PlanOutput(const std::string& path, const ClosedDescriptors& closed, int threads) {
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
    plan.compressor = FindCompressor(plan.kind, Direction::kCompress, threads);
    if (!plan.compressor)
      Fail(msg::kOpenOut, path, FormatText(msg::kNotOnPath, {CompressorNames(plan.kind, Direction::kCompress)}));
  }
  return plan;
}

std::unique_ptr<ByteSink> OpenOutput(OutputPlan plan, WorkerPool* pool, const StopSignal* stop) {
  FileDescriptor file = plan.descriptor.IsOpen() ? std::move(plan.descriptor) : OpenForWriting(plan.path, stop);
  if (plan.kind == Compression::kPlain) return std::make_unique<PlainOutput>(plan.path, std::move(file));
  if (plan.kind == Compression::kGzip) return std::make_unique<GzipOutput>(plan.path, std::move(file), pool);
  if (!plan.compressor)
    Fail(msg::kOpenOut, plan.path, FormatText(msg::kNotOnPath, {CompressorNames(plan.kind, Direction::kCompress)}));
  Pipe pipe;
  if (!MakePipe(pipe, kPipeBytes)) FailWithError(msg::kOpenOut, plan.path, errno);
  ChildProcess compressor = SpawnCompressor(*plan.compressor, Direction::kCompress, pipe.read_end.Get(), file.Get());
  if (!compressor.IsRunning()) FailWithError(msg::kOpenOut, plan.path, errno);
  return std::make_unique<ProgramOutput>(plan.path, std::move(pipe.write_end), std::move(compressor),
                                         plan.compressor->arguments.front(), std::move(file));
}
