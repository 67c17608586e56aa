#include "io/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/failure.h"
#include "io/compression.h"

namespace {

constexpr int kPipeBytes = 1 << 20;

}  // namespace

InputStream::InputStream(std::string path, FileDescriptor file, FileDescriptor pipe, ChildProcess decompressor)
    : path_(std::move(path)), file_(std::move(file)), pipe_(std::move(pipe)), decompressor_(std::move(decompressor)) {}

InputStream::~InputStream() {
  pipe_.Reset();
  decompressor_.Abandon();
  file_.Reset();
}

uint64_t InputStream::Position() const {
  off_t at = ::lseek(file_.Get(), 0, SEEK_CUR);
  return at > 0 ? static_cast<uint64_t>(at) : 0;
}

int64_t InputStream::Size() const {
  struct stat info;
  if (::fstat(file_.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return info.st_size;
}

int InputStream::BlockingDescriptor() const {
  struct stat info;
  if (::fstat(ReadEnd(), &info) != 0 || S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return -1;
  return ReadEnd();
}

size_t InputStream::Read(char* buffer, size_t capacity) {
  for (;;) {
    ssize_t got = ::read(ReadEnd(), buffer, capacity);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) Fail(msg::kRead, path_);
  }
}

void InputStream::Close() {
  pipe_.Reset();
  file_.Reset();
  if (!decompressor_.WaitSucceeded()) Fail(msg::kRead, path_);
}

OutputStream::OutputStream(std::string path, FileDescriptor fd, ChildProcess compressor)
    : path_(std::move(path)), fd_(std::move(fd)), compressor_(std::move(compressor)) {}

OutputStream::~OutputStream() {
  fd_.Reset();
  compressor_.Abandon();
}

void OutputStream::Write(const char* bytes, size_t length) {
  if (!WriteAll(fd_.Get(), bytes, length)) Fail(msg::kWrite, path_);
}

void OutputStream::Close() {
  if (!fd_.Close()) Fail(msg::kWrite, path_);
  if (!compressor_.WaitSucceeded()) Fail(msg::kWrite, path_);
}

std::unique_ptr<InputStream> OpenInput(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (!file.IsOpen() || ::fstat(file.Get(), &info) != 0 || S_ISDIR(info.st_mode)) Fail(msg::kOpenIn, path);
  Compression kind = CompressionOf(path);
  if (kind == Compression::kPlain)
    return std::make_unique<InputStream>(path, std::move(file), FileDescriptor(), ChildProcess());
  Pipe pipe;
  if (!MakePipe(pipe, kPipeBytes)) Fail(msg::kOpenIn, path);
  ChildProcess decompressor = SpawnCompressor(kind, Direction::kDecompress, file.Get(), pipe.write_end.Get());
  if (!decompressor.IsRunning()) Fail(msg::kOpenIn, path);
  return std::make_unique<InputStream>(path, std::move(file), std::move(pipe.read_end), std::move(decompressor));
}

std::unique_ptr<OutputStream> OpenOutput(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.IsOpen()) Fail(msg::kOpenOut, path);
  Compression kind = CompressionOf(path);
  if (kind == Compression::kPlain) return std::make_unique<OutputStream>(path, std::move(file), ChildProcess());
  Pipe pipe;
  if (!MakePipe(pipe, kPipeBytes)) Fail(msg::kOpenOut, path);
  ChildProcess compressor = SpawnCompressor(kind, Direction::kCompress, pipe.read_end.Get(), file.Get());
  if (!compressor.IsRunning()) Fail(msg::kOpenOut, path);
  return std::make_unique<OutputStream>(path, std::move(pipe.write_end), std::move(compressor));
}
