#include "run/readiness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "base/failure.h"
#include "fasta/input_lead.h"
#include "io/compression.h"
#include "io/file_descriptor.h"
#include "io/streams.h"

namespace {

// The descriptors a file written takes: its own, and the pipe into its
// compressor when a program compresses it (the file stays open beside the
// pipe, so that what reached it can be read back after a failed write).
rlim_t DescriptorsToWrite(const std::string& path) {
  return !DescriptorNamed(path) && UsesProgram(CompressionOf(path)) ? 2 : 1;
}

// The descriptors a run needs besides those of the files it writes: the stop's
// and the signal watcher's, the input being read with its decompressor's
// pipes and feeder (bzip2's six are the most), the reader's wake, and a
// compressor's pipe while it starts. Inputs are read one at a time, so this
// is the same for any number of them (those read ahead take their own,
// only when DescriptorsFreeFor() says there are).
constexpr rlim_t kDescriptorsBesideOutputs = 10;

// What is taken when /proc cannot say: the standard three.
constexpr rlim_t kStandardDescriptors = 3;

struct DirectoryCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The descriptors open now with numbers below `limit`: new ones take the
// lowest free numbers, so only those below the limit take a new one's place.
rlim_t OpenDescriptorsBelow(rlim_t limit) {
  std::unique_ptr<DIR, DirectoryCloser> dir(::opendir("/proc/self/fd"));
  if (!dir) return kStandardDescriptors;
  int own = ::dirfd(dir.get());
  rlim_t open = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    int fd = -1;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (error != std::errc() || end != name.data() + name.size() || fd == own) continue;
    if (static_cast<rlim_t>(fd) < limit) ++open;
  }
  return open;
}

std::string OutputsNeedMore(size_t outputs, rlim_t limit) {
  std::string count = std::to_string(outputs);
  std::string what = outputs == 1 ? " output needs" : " outputs need";
  return count + what + " more descriptors than the limit of " + std::to_string(limit) + " (ulimit -n)";
}

// The programs that may read `kind`, as the reason names them when none is
// on PATH, in the order they are looked for.
std::string_view DecompressorNames(Compression kind) {
  switch (kind) {
    case Compression::kBzip2:
      return "lbzip2, bzip2";
    case Compression::kXz:
      return "xz";
    case Compression::kZstd:
      return "zstd";
    case Compression::kPlain:
    case Compression::kGzip:
      break;
  }
  return {};
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return !DescriptorNamed(path) && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether the input's first line that is not blank starts with ">". Reads
// no further than that line's first byte.
bool StartsAsFasta(const std::string& path, const ClosedDescriptors& closed) {
  std::unique_ptr<ByteSource> in = OpenInput(path, StreamThreads{}, closed);
  InputLead lead;
  char block[4096];
  while (!lead.Found()) {
    size_t got = in->Read(block, sizeof block);
    if (got == 0) return false;
    lead.Skip(block, block + got);
  }
  // Left without Close(): its decompressor, if any, is stopped unread.
  return lead.StartsWith('>');
}

// Refuses `path` if it names a file that cannot be opened for reading.
void CheckCanBeOpened(const std::string& path) {
  if (DescriptorNamed(path)) return;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) FailWithError(msg::kOpenIn, path, errno);
  if (S_ISDIR(info.st_mode)) FailWithError(msg::kOpenIn, path, EISDIR);
  // A FIFO's open waits for its writer, and a device's may do anything: they
  // are opened when reached.
  if (!S_ISREG(info.st_mode)) return;
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (!file.IsOpen()) FailWithError(msg::kOpenIn, path, errno);
}

}  // namespace

void CheckDescriptorsFor(const std::vector<std::string>& written) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || written.empty()) return;
  rlim_t taken = OpenDescriptorsBelow(limit.rlim_cur) + kDescriptorsBesideOutputs;
  rlim_t room = limit.rlim_cur > taken ? limit.rlim_cur - taken : 0;
  rlim_t needed = 0;
  for (const std::string& path : written) {
    needed += DescriptorsToWrite(path);
    if (needed > room) Fail(msg::kOpenOut, path, OutputsNeedMore(written.size(), limit.rlim_cur));
  }
}

bool DescriptorsFreeFor(rlim_t extra) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  return OpenDescriptorsBelow(limit.rlim_cur) + kDescriptorsBesideOutputs + extra <= limit.rlim_cur;
}

void CheckInputsCanBeOpened(const std::vector<std::string>& paths) {
  std::map<Compression, bool> found;  // each kind looked for once
  for (const std::string& path : paths) {
    CheckCanBeOpened(path);
    Compression kind = CompressionOf(path);
    if (!UsesProgram(kind)) continue;
    auto [at, fresh] = found.emplace(kind, false);
    if (fresh) at->second = FindCompressor(kind, Direction::kDecompress).has_value();
    if (!at->second) Fail(msg::kOpenIn, path, std::string(DecompressorNames(kind)) + " not found on PATH");
  }
}

SequenceFormat OutputFormatOf(std::string_view path) {
  if (CompressionOf(path) != Compression::kPlain) path = path.substr(0, path.rfind('.'));
  for (std::string_view suffix : {".fq", ".fastq", ".FQ", ".FASTQ"})
    if (path.ends_with(suffix)) return SequenceFormat::kFastq;
  return SequenceFormat::kFasta;
}

void CheckInputsAreFastq(const std::vector<std::string>& paths, const ClosedDescriptors& closed) {
  for (const std::string& path : paths)
    if (IsRegularFile(path) && StartsAsFasta(path, closed)) Fail(msg::kFastaForFastq, path, msg::kWhyFastaForFastq);
}
