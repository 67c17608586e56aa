#include "io/compression.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Candidate {
  const char* name;
  std::vector<std::string> options;
};

// The programs that can serve a kind, fastest first, each told to start
// `threads` threads where it can. Each writes exactly the format of the
// kind's named program and reads everything it writes. xz compresses on
// two threads at least: on one, it writes its blocks otherwise, and the
// output must be the same for every thread count. zstd decompresses on
// one thread whatever it is told.
std::vector<Candidate> CandidatesFor(Compression kind, Direction direction, int threads) {
  bool decompress = direction == Direction::kDecompress;
  std::string count = std::to_string(std::max(threads, 1));
  std::string xz_count = std::to_string(std::max(threads, 2));
  switch (kind) {
    case Compression::kPlain:
    case Compression::kGzip:
      return {};
    case Compression::kBzip2:
      if (decompress) return {{"lbzip2", {"-n", count, "-cd"}}, {"bzip2", {"-cd"}}};
      return {{"lbzip2", {"-n", count, "-c"}}, {"bzip2", {"-c"}}};
    case Compression::kXz:
      if (decompress) return {{"xz", {"-T" + count, "-cd"}}};
      return {{"xz", {"-T" + xz_count, "-c"}}};
    case Compression::kZstd:
      if (decompress) return {{"zstd", {"-q", "-cd"}}};
      return {{"zstd", {"-q", "-T" + count, "-c"}}};
  }
  return {};
}

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The first bytes of each compressed kind's files.
struct Signature {
  Compression kind;
  std::string_view bytes;  // '?' stands for a level digit, 1 to 9
};
constexpr Signature kSignatures[] = {
    {Compression::kGzip, std::string_view("\x1f\x8b", 2)},
    {Compression::kBzip2, std::string_view("BZh?", 4)},
    {Compression::kXz, std::string_view("\xfd"
                                        "7zXZ\0",
                                        6)},
    {Compression::kZstd, std::string_view("\x28\xb5\x2f\xfd", 4)},
};

// Whether `start` agrees with `signature` as far as both go.
bool Matches(std::string_view start, const Signature& signature) {
  for (size_t i = 0; i < start.size() && i < signature.bytes.size(); ++i) {
    char wanted = signature.bytes[i];
    bool same = wanted == '?' ? start[i] >= '1' && start[i] <= '9' : start[i] == wanted;
    if (!same) return false;
  }
  return true;
}

// posix_spawn's two attribute objects, destroyed whatever happens.
struct SpawnSettings {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool ready = false;
  SpawnSettings() {
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    if (posix_spawnattr_init(&attributes) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    ready = true;
  }
  ~SpawnSettings() {
    if (!ready) return;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
};

}  // namespace

Compression CompressionOf(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return Compression::kPlain;
  std::string_view suffix = path.substr(dot);
  for (std::string_view form : {".gz", ".GZ"})
    if (suffix == form) return Compression::kGzip;
  for (std::string_view form : {".bzip2", ".bz2", ".BZIP2", ".BZ2"})
    if (suffix == form) return Compression::kBzip2;
  for (std::string_view form : {".xz", ".XZ"})
    if (suffix == form) return Compression::kXz;
  for (std::string_view form : {".zst", ".ZST"})
    if (suffix == form) return Compression::kZstd;
  return Compression::kPlain;
}

Compression CompressionOfContent(std::string_view start) {
  for (const Signature& signature : kSignatures) {
    if (start.size() >= signature.bytes.size() && Matches(start, signature)) return signature.kind;
  }
  return Compression::kPlain;
}

bool CouldStartSignature(std::string_view start) {
  for (const Signature& signature : kSignatures) {
    if (start.size() < signature.bytes.size() && Matches(start, signature)) return true;
  }
  return false;
}

bool UsesProgram(Compression kind) { return kind != Compression::kPlain && kind != Compression::kGzip; }

std::string CompressorNames(Compression kind, Direction direction) {
  std::string names;
  for (const Candidate& candidate : CandidatesFor(kind, direction, 1)) {
    if (!names.empty()) names += ", ";
    names += candidate.name;
  }
  return names;
}

// Walks the search path in order; within the first folder that holds any of
// the candidates, takes the fastest. So a program put first on PATH is the
// one that runs, while an ordinary system gets the fast one.
std::optional<CompressorCommand> FindCompressor(Compression kind, Direction direction, int threads) {
  const char* search = std::getenv("PATH");
  std::string path = search != nullptr ? search : "/bin:/usr/bin";
  std::vector<Candidate> candidates = CandidatesFor(kind, direction, threads);
  if (candidates.empty()) return std::nullopt;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string folder = end > start ? path.substr(start, end - start) : ".";
    for (const Candidate& candidate : candidates) {
      std::string program = folder + "/" + candidate.name;
      if (!IsExecutableFile(program)) continue;
      CompressorCommand command{program, {candidate.name}};
      command.arguments.insert(command.arguments.end(), candidate.options.begin(), candidate.options.end());
      return command;
    }
    start = end + 1;
  }
  return std::nullopt;
}

ChildProcess SpawnCompressor(const CompressorCommand& command, Direction direction, int in, int out, int diagnostics) {
  SpawnSettings settings;
  if (!settings.ready) {
    errno = ENOMEM;
    return {};
  }
  std::vector<char*> argv;
  for (const std::string& argument : command.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The child starts as this process did: with the signal mask it started
  // with, not the one that blocks the signals watched here, and with
  // SIGPIPE and SIGXFSZ (ignored here) and the watched signals as they were
  // at start, default unless ignored then. A compressor whose reader went
  // away must die of SIGPIPE, and one must end on the SIGTERM that ends a
  // job.
  const StartSignals& start = SignalsAtStart();
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP})
    if (!start.Ignored(signal)) sigaddset(&defaults, signal);
  // Every child gets a process group of its own: the Ctrl-C a terminal
  // sends to ours must not kill a compressor before it finishes the file,
  // nor a decompressor before this process has stopped the run (it would
  // be reported as a failed input); each is ended, with its group, by its
  // owner here.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
  int error = 0;
  if ((error = posix_spawn_file_actions_adddup2(&settings.actions, in, STDIN_FILENO)) != 0 ||
      (error = posix_spawn_file_actions_adddup2(&settings.actions, out, STDOUT_FILENO)) != 0 ||
      (diagnostics != STDERR_FILENO &&
       (error = posix_spawn_file_actions_adddup2(&settings.actions, diagnostics, STDERR_FILENO)) != 0) ||
      (error = posix_spawnattr_setsigdefault(&settings.attributes, &defaults)) != 0 ||
      (error = posix_spawnattr_setsigmask(&settings.attributes, &start.mask)) != 0 ||
      (error = posix_spawnattr_setpgroup(&settings.attributes, 0)) != 0 ||
      (error = posix_spawnattr_setflags(&settings.attributes, flags)) != 0) {
    errno = error;
    return {};
  }
  IfAbandoned abandon = direction == Direction::kDecompress ? IfAbandoned::kKill : IfAbandoned::kFinish;
  error = ECANCELED;  // every child was ended: the process is about to die
  ChildProcess child = StartChild(command.arguments.front(), abandon, [&]() -> pid_t {
    pid_t pid = -1;
    error = posix_spawn(&pid, command.program.c_str(), &settings.actions, &settings.attributes, argv.data(), environ);
    return error == 0 ? pid : -1;
  });
  if (!child.IsRunning()) errno = error;
  return child;
}
