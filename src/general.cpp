#include "general.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "failure.h"

extern char** environ;

namespace {

constexpr size_t kOutputBufferSize = size_t{1} << 20;

// Argument vectors of the compressors. They read standard input and write
// standard output, so no path ever appears here.
struct FilterCommand {
  const char* program;
  const char* option;
};

FilterCommand FilterFor(int kind, bool decompress) {
  static constexpr const char* kPrograms[] = {nullptr, "gzip", "bzip2", "xz"};
  return {kPrograms[kind], decompress ? "-cd" : "-c"};
}

// Starts `command` with `in` as its standard input and `out` as its standard
// output. Returns -1 if it cannot be started (including a program missing from
// the search path, which glibc's posix_spawnp reports).
pid_t SpawnFilter(FilterCommand command, int in, int out) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  // We ignore SIGPIPE ourselves; the compressor gets the default back.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  pid_t pid = -1;
  char* argv[] = {const_cast<char*>(command.program), const_cast<char*>(command.option), nullptr};
  if (posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO) == 0 &&
      posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF) == 0 &&
      posix_spawnp(&pid, command.program, &actions, &attributes, argv, environ) != 0) {
    pid = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

struct Pipe {
  FileDescriptor read_end;
  FileDescriptor write_end;
};

bool MakePipe(Pipe& pipe) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  pipe.read_end = FileDescriptor(ends[0]);
  pipe.write_end = FileDescriptor(ends[1]);
  return true;
}

bool WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t written = ::write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

int GetExtension(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return kPlain;
  std::string_view suffix = path.substr(dot);
  for (std::string_view form : {".gz", ".GZ"})
    if (suffix == form) return kGzip;
  for (std::string_view form : {".bzip2", ".bz2", ".BZIP2", ".BZ2"})
    if (suffix == form) return kBzip2;
  for (std::string_view form : {".xz", ".XZ"})
    if (suffix == form) return kXz;
  return kPlain;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

bool FileDescriptor::Close() {
  if (fd_ < 0) return true;
  // Not retried on EINTR: Linux has released the descriptor either way.
  bool ok = ::close(fd_) == 0;
  fd_ = -1;
  return ok;
}

void FileDescriptor::Reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), kill_(other.kill_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    this->~ChildProcess();
    pid_ = std::exchange(other.pid_, -1);
    kill_ = other.kill_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  if (kill_) ::kill(pid_, SIGKILL);
  int status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

bool ChildProcess::WaitSucceeded() {
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t result;
  while ((result = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return result > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

InputStream::InputStream(std::string path, FileDescriptor fd, ChildProcess filter)
    : path_(std::move(path)), fd_(std::move(fd)), filter_(std::move(filter)) {}

size_t InputStream::Read(char* buffer, size_t capacity) {
  for (;;) {
    ssize_t got = ::read(fd_.Get(), buffer, capacity);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) Fail(msg::kRead, path_);
  }
}

void InputStream::Close() {
  fd_.Reset();
  if (!filter_.WaitSucceeded()) Fail(msg::kRead, path_);
}

OutputStream::OutputStream(std::string path, FileDescriptor fd, ChildProcess filter)
    : path_(std::move(path)), fd_(std::move(fd)), filter_(std::move(filter)) {}

OutputStream::~OutputStream() {
  if (fd_.IsOpen() && !buffer_.empty()) WriteAll(fd_.Get(), buffer_.data(), buffer_.size());
  fd_.Reset();
  // filter_ is reaped by its own destructor once the compressor has finished.
}

void OutputStream::Write(const char* bytes, size_t length) {
  if (buffer_.capacity() == 0) buffer_.Reserve(kOutputBufferSize);
  if (length <= buffer_.capacity() - buffer_.size()) {
    buffer_.Append(bytes, length);
    return;
  }
  Flush();
  if (length >= buffer_.capacity()) {
    if (!WriteAll(fd_.Get(), bytes, length)) Fail(msg::kWrite, path_);
  } else {
    buffer_.Append(bytes, length);
  }
}

void OutputStream::Flush() {
  if (buffer_.empty()) return;
  bool ok = WriteAll(fd_.Get(), buffer_.data(), buffer_.size());
  buffer_.Clear();
  if (!ok) Fail(msg::kWrite, path_);
}

void OutputStream::Close() {
  Flush();
  if (!fd_.Close()) Fail(msg::kWrite, path_);
  if (!filter_.WaitSucceeded()) Fail(msg::kWrite, path_);
}

InputStream GetStreamIn(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (!file.IsOpen() || ::fstat(file.Get(), &info) != 0 || S_ISDIR(info.st_mode))
    Fail(msg::kOpenIn, path);
  int kind = GetExtension(path);
  if (kind == kPlain) return InputStream(path, std::move(file), ChildProcess());
  Pipe pipe;
  if (!MakePipe(pipe)) Fail(msg::kOpenIn, path);
  pid_t pid = SpawnFilter(FilterFor(kind, true), file.Get(), pipe.write_end.Get());
  if (pid < 0) Fail(msg::kOpenIn, path);
  return InputStream(path, std::move(pipe.read_end), ChildProcess(pid, true));
}

OutputStream GetStreamOut(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.IsOpen()) Fail(msg::kOpenOut, path);
  int kind = GetExtension(path);
  if (kind == kPlain) return OutputStream(path, std::move(file), ChildProcess());
  Pipe pipe;
  if (!MakePipe(pipe)) Fail(msg::kOpenOut, path);
  pid_t pid = SpawnFilter(FilterFor(kind, false), pipe.read_end.Get(), file.Get());
  if (pid < 0) Fail(msg::kOpenOut, path);
  return OutputStream(path, std::move(pipe.write_end), ChildProcess(pid, false));
}
