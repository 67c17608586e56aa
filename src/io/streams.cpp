#include "io/streams.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "io/bgzf_file.h"
#include "io/bgzf_writer.h"
#include "io/child_process.h"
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

// Writes what it can of `length` bytes, retrying short and interrupted
// writes; returns how many it wrote, errno telling why when fewer.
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

// A reason of messages.h with `program` in its "%s", then `number`.
std::string Why(const char* form, const std::string& program, std::string_view number = {}) {
  std::string_view text(form);
  size_t hole = text.find("%s");
  std::string why(text.substr(0, hole));
  why += program;
  why += text.substr(hole + 2);
  why += number;
  return why;
}

// How a child that failed ended, in words.
std::string EndOf(const std::string& program, int status) {
  if (status >= 0 && WIFEXITED(status)) return Why(msg::kWhyExited, program, std::to_string(WEXITSTATUS(status)));
  if (status >= 0 && WIFSIGNALED(status)) return Why(msg::kWhyKilled, program, std::to_string(WTERMSIG(status)));
  return Why(msg::kWhyNotWaited, program);
}

// posix_spawn's two attribute objects, destroyed whatever happens.
struct SpawnAttributes {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool ready = false;
  SpawnAttributes() {
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    if (posix_spawnattr_init(&attributes) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    ready = true;
  }
  ~SpawnAttributes() {
    if (!ready) return;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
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
    std::vector<char*> argv;
    for (const std::string& argument : command.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // No signal blocked, and SIGPIPE as by default: closing the pipe early
    // ends it.
    sigset_t none, pipe_signal;
    sigemptyset(&none);
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    SpawnAttributes spawn;
    pid_t pid = -1;
    if (!spawn.ready || posix_spawn_file_actions_adddup2(&spawn.actions, file.Get(), STDIN_FILENO) != 0 ||
        posix_spawn_file_actions_adddup2(&spawn.actions, pipe.write_end.Get(), STDOUT_FILENO) != 0 ||
        posix_spawn_file_actions_adddup2(&spawn.actions, quiet.Get(), STDERR_FILENO) != 0 ||
        posix_spawnattr_setsigmask(&spawn.attributes, &none) != 0 ||
        posix_spawnattr_setsigdefault(&spawn.attributes, &pipe_signal) != 0 ||
        posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0 ||
        posix_spawn(&pid, command.program.c_str(), &spawn.actions, &spawn.attributes, argv.data(), environ) != 0)
      return;
    decompressor_ = ChildProcess(pid, IfAbandoned::kFinish);
    from_ = std::move(pipe.read_end);
  }
  // The pipe is closed first, so that a decompressor not read to its end
  // stops, then it is waited for: killed, it would leave its own children
  // behind, if it has any.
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
  bool cuttable_;
  uint64_t written_ = 0;  // bytes that reached the file
  int error_ = 0;         // of the write that failed
};

// A gzip output, compressed in this process.
class GzipOutput : public ByteSink {
 public:
  GzipOutput(std::string path, FileDescriptor fd, int threads)
      : path_(std::move(path)), fd_(std::move(fd)), writer_(fd_.Get(), threads), cuttable_(MayCut(path_, fd_.Get())) {}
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
  FileDescriptor fd_;  // outlives the writer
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
    if (failure_.empty()) failure_ = Why(msg::kWhyUnread, program_);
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
    int status = compressor_.WaitStatus();
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      failure_ = EndOf(program_, status);
    } else if (!taken) {
      failure_ = Why(msg::kWhyUnread, program_);
    } else if (close_error != 0) {
      failure_ = ErrorText(close_error);
    }
  }

  std::string path_;
  FileDescriptor pipe_;  // into the compressor
  ChildProcess compressor_;
  std::string program_;
  FileDescriptor file_;  // the compressor's output, to read it back
  uint64_t given_ = 0;   // bytes written into the pipe
  uint64_t unread_ = 0;  // of those, left in the pipe by a compressor that went away
  bool finished_ = false;
  std::string failure_;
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
  return std::make_unique<ProgramOutput>(plan.path, std::move(pipe.write_end), std::move(compressor),
                                         plan.compressor->arguments.front(), std::move(file));
}
