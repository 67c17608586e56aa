/*
 * Turns a path into a byte stream, putting a child process between us and the file when the suffix
 * names a compression. The two opening functions at the end choose the kind, make a pipe, find and
 * spawn a program with the file on one side and the pipe on the other, and give our end of the
 * pipe and the child to the stream object. From then on descriptor and child have a fixed closing
 * order: the descriptor goes first, then the child is waited for, since a child may be blocked on
 * the pipe until our end is gone.
 */
#include "general.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "failure.h"

extern char** environ;

namespace {

// A compressor to run: its full path and its argument vector. It reads
// standard input and writes standard output, so no path of ours appears here.
struct FilterCommand {
  std::string program;
  // Points at the string literals of FilterCandidates, so it stays valid after the candidate list
  // is gone; the last element must be a null pointer for posix_spawn.
  std::vector<const char*> argv;
};

struct FilterCandidate {
  const char* name;
  std::vector<const char*> options;
};

// The programs that can serve a kind, fastest first. Each writes exactly the
// format of the kind's named program and reads everything it writes.
std::vector<FilterCandidate> FilterCandidates(int kind, bool decompress) {
  switch (kind) {
    case kGzip:
      if (decompress) return {{"igzip", {"-cd"}}, {"pigz", {"-cd"}}, {"gzip", {"-cd"}}};
      return {{"pigz", {"-c"}}, {"gzip", {"-c"}}};
    case kBzip2:
      if (decompress) return {{"lbzip2", {"-cd"}}, {"bzip2", {"-cd"}}};
      return {{"lbzip2", {"-c"}}, {"bzip2", {"-c"}}};
    case kXz:
      if (decompress) return {{"xz", {"-T0", "-cd"}}};
      return {{"xz", {"-T0", "-c"}}};
    case kZstd:
      if (decompress) return {{"zstd", {"-q", "-cd"}}};
      return {{"zstd", {"-q", "-T0", "-c"}}};
  }
  // Reached for kPlain; the empty list makes FindFilter fail.
  return {};
}

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  // The regular-file test matters because a folder with search permission also passes X_OK.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Walks the search path in order; within the first folder that holds any of
// the candidates, takes the fastest. So a program put first on PATH is the
// one that runs, while an ordinary system gets the fast one.
bool FindFilter(int kind, bool decompress, FilterCommand& command) {
  const char* search = std::getenv("PATH");
  std::string path = search != nullptr ? search : "/bin:/usr/bin";
  std::vector<FilterCandidate> candidates = FilterCandidates(kind, decompress);
  // `<=` lets an empty last entry count as the current folder: "/a:" yields "/a", then start = 3
  // equals the size and yields ".". An empty PATH yields "." once.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string folder = end > start ? path.substr(start, end - start) : ".";
    // Folders are the outer loop, so position on PATH beats speed: with gzip in the first folder
    // and pigz only in the second, gzip runs.
    for (const FilterCandidate& candidate : candidates) {
      std::string program = folder + "/" + candidate.name;
      if (!IsExecutableFile(program)) continue;
      command.program = program;
      command.argv = {candidate.name};
      command.argv.insert(command.argv.end(), candidate.options.begin(), candidate.options.end());
      command.argv.push_back(nullptr);
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Starts the compressor for `kind` with `in` as its standard input and `out`
// as its standard output. Returns -1 if none can be started.
pid_t SpawnFilter(int kind, bool decompress, int in, int out) {
  FilterCommand command;
  if (!FindFilter(kind, decompress, command)) return -1;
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
  // These calls return an error number instead of setting errno, and the chain stops at the first
  // failure. The dup2 copies lose close-on-exec, so the child keeps them while our other
  // descriptors from this file close.
  if (posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO) != 0 ||
      posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO) != 0 ||
      posix_spawnattr_setsigdefault(&attributes, &defaults) != 0 ||
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF) != 0 ||
      posix_spawn(&pid, command.program.c_str(), &actions, &attributes,
                  const_cast<char* const*>(command.argv.data()), environ) != 0) {
    pid = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

constexpr int kPipeBytes = 1 << 20;

struct Pipe {
  FileDescriptor read_end;
  FileDescriptor write_end;
};

bool MakePipe(Pipe& pipe) {
  int ends[2];
  // Setting close-on-exec as the pipe is made leaves no moment in which another thread's child
  // could inherit the write end and hold back the reader's end of file.
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  pipe.read_end = FileDescriptor(ends[0]);
  pipe.write_end = FileDescriptor(ends[1]);
  // A larger pipe means fewer switches between us and the compressor; the
  // default size still works if the system refuses.
  (void)::fcntl(ends[1], F_SETPIPE_SZ, kPipeBytes);
  return true;
}

// One write may take only part of the block, so the loop moves on by what was accepted. Returns
// false with errno set by the failed write.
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

// Only the last suffix counts: "a.tar.gz" is kGzip, "a.gz.txt" is kPlain. A dot in a folder name
// does no harm, as "x.gz/reads" gives the suffix ".gz/reads", which matches nothing.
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
  for (std::string_view form : {".zst", ".ZST"})
    if (suffix == form) return kZstd;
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
  // Zero and negative ids must not get through: kill and waitpid take them as process groups or as
  // any process.
  if (pid_ <= 0) return;
  if (kill_) ::kill(pid_, SIGKILL);
  int status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// Without a child there is nothing to fail, so plain files pass. Death by a signal counts as
// failure.
bool ChildProcess::WaitSucceeded() {
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t result;
  while ((result = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  // Forgotten once waited for, so the destructor can't signal a process that has since been given
  // the same id.
  pid_ = -1;
  return result > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

InputStream::InputStream(std::string path, FileDescriptor file, FileDescriptor fd, ChildProcess filter)
    : path_(std::move(path)), file_(std::move(file)), filter_(std::move(filter)), fd_(std::move(fd)) {}

// For a compressed input this counts compressed bytes, in the same unit as Size(), and may run
// ahead of what Read has returned. An input that can't seek, such as a pipe, gives 0.
uint64_t InputStream::Position() const {
  off_t at = ::lseek(file_.IsOpen() ? file_.Get() : fd_.Get(), 0, SEEK_CUR);
  return at > 0 ? static_cast<uint64_t>(at) : 0;
}

int64_t InputStream::Size() const {
  struct stat info;
  int fd = file_.IsOpen() ? file_.Get() : fd_.Get();
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return info.st_size;
}

// Returns as soon as some bytes are there, so a short count is normal; 0 for a nonzero capacity
// means the end of the input.
size_t InputStream::Read(char* buffer, size_t capacity) {
  for (;;) {
    ssize_t got = ::read(fd_.Get(), buffer, capacity);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) Fail(msg::kRead, path_);
  }
}

void InputStream::Close() {
  // Closed before the wait: a decompressor blocked on a full pipe then fails its write and ends,
  // where otherwise both sides would wait forever. Closing before the end of the data can
  // therefore be reported as a read failure.
  fd_.Reset();
  file_.Reset();
  if (!filter_.WaitSucceeded()) Fail(msg::kRead, path_);
}

OutputStream::OutputStream(std::string path, FileDescriptor fd, ChildProcess filter)
    : path_(std::move(path)), filter_(std::move(filter)), fd_(std::move(fd)) {}

void OutputStream::Write(const char* bytes, size_t length) {
  if (!WriteAll(fd_.Get(), bytes, length)) Fail(msg::kWrite, path_);
}

void OutputStream::Close() {
  // The close delivers end of file to the compressor, without which the wait below would not end.
  if (!fd_.Close()) Fail(msg::kWrite, path_);
  if (!filter_.WaitSucceeded()) Fail(msg::kWrite, path_);
}

std::unique_ptr<InputStream> GetStreamIn(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  // The folder test is needed because opening a folder read-only succeeds.
  if (!file.IsOpen() || ::fstat(file.Get(), &info) != 0 || S_ISDIR(info.st_mode))
    Fail(msg::kOpenIn, path);
  int kind = GetExtension(path);
  // With the first descriptor empty, Position and Size fall back to the one being read.
  if (kind == kPlain) return std::make_unique<InputStream>(path, FileDescriptor(), std::move(file), ChildProcess());
  Pipe pipe;
  if (!MakePipe(pipe)) Fail(msg::kOpenIn, path);
  pid_t pid = SpawnFilter(kind, true, file.Get(), pipe.write_end.Get());
  if (pid < 0) Fail(msg::kOpenIn, path);
  // Our copy of the write end closes as `pipe` goes out of scope; if it stayed open, Read would
  // never see the end of the data.
  return std::make_unique<InputStream>(path, std::move(file), std::move(pipe.read_end), ChildProcess(pid, true));
}

std::unique_ptr<OutputStream> GetStreamOut(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.IsOpen()) Fail(msg::kOpenOut, path);
  int kind = GetExtension(path);
  if (kind == kPlain) return std::make_unique<OutputStream>(path, std::move(file), ChildProcess());
  Pipe pipe;
  if (!MakePipe(pipe)) Fail(msg::kOpenOut, path);
  pid_t pid = SpawnFilter(kind, false, pipe.read_end.Get(), file.Get());
  if (pid < 0) Fail(msg::kOpenOut, path);
  // Our copies of the file and of the read end close on return, leaving the compressor as the
  // pipe's reader, so that writing fails once it has died.
  return std::make_unique<OutputStream>(path, std::move(pipe.write_end), ChildProcess(pid, false));
}
