// The front end: the command line, the run, the exit status.
#include <fcntl.h>
#include <sched.h>
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "vemo.h"

namespace {

struct CommandLine {
  std::string output;
  bool has_output = false;
  int revcomp = 0;
  std::vector<std::string> inputs;
  VemoOptions options;
};

// Long options without a short letter answer with these.
enum LongOnly { kThreads = 256, kClusters, kKnown, kShard };

constexpr int kMaxThreads = 256;
constexpr int kMaxShards = 65536;
// Measured on 15 processors: beyond 8 threads the protein set gained some
// 15% and the genome set lost, each thread costing a batch of memory.
constexpr int kDefaultThreadCap = 8;

int DefaultThreads() {
  cpu_set_t cpus;
  int available = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  return std::clamp(available, 1, kDefaultThreadCap);
}

// A whole decimal number from `low` to `high`, or nothing.
std::optional<int> ParseNumber(const char* text, int low, int high) {
  int value = 0;
  const char* end = text + std::strlen(text);
  auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end || text == end || *text == '+' || value < low || value > high)
    return std::nullopt;
  return value;
}

[[noreturn]] void Usage(char** argv) {
  std::fprintf(stderr, msg::kUsage, argv[0]);
  std::exit(1);
}

// "I/N": shard I of N, N from 1 to 65,536 and I from 1 to N.
bool ParseShard(const char* text, Shard& shard) {
  const char* slash = std::strchr(text, '/');
  if (slash == nullptr) return false;
  std::string index(text, slash);
  std::optional<int> count = ParseNumber(slash + 1, 1, kMaxShards);
  if (!count) return false;
  std::optional<int> part = ParseNumber(index.c_str(), 1, *count);
  if (!part) return false;
  shard.index = static_cast<uint32_t>(*part);
  shard.count = static_cast<uint32_t>(*count);
  return true;
}

CommandLine ParseCommandLine(int argc, char** argv) {
  if (argc == 1) Usage(argv);
  static const option kOptions[] = {
      {"output", required_argument, nullptr, 'o'},
      {"revcomp", no_argument, nullptr, 'r'},
      {"help", no_argument, nullptr, 'h'},
      {"threads", required_argument, nullptr, kThreads},
      {"clusters", required_argument, nullptr, kClusters},
      {"known", required_argument, nullptr, kKnown},
      {"shard", required_argument, nullptr, kShard},
      {nullptr, 0, nullptr, 0},
  };
  CommandLine line;
  line.options.threads = DefaultThreads();
  line.options.progress = ::isatty(STDERR_FILENO) == 1;
  int letter;
  while ((letter = getopt_long_only(argc, argv, "hro:", kOptions, nullptr)) != -1) {
    switch (letter) {
      case 'o':
        line.output = optarg;
        line.has_output = true;
        break;
      case 'r':
        line.revcomp = 1;
        break;
      case kThreads: {
        std::optional<int> threads = ParseNumber(optarg, 1, kMaxThreads);
        if (!threads) Usage(argv);
        line.options.threads = *threads;
        break;
      }
      case kClusters:
        line.options.clusters = optarg;
        break;
      case kKnown:
        line.options.known.push_back(optarg);
        break;
      case kShard:
        if (!ParseShard(optarg, line.options.shard)) Usage(argv);
        break;
      default:
        Usage(argv);
    }
  }
  if (!line.has_output) Usage(argv);
  line.inputs.assign(argv + optind, argv + argc);
  return line;
}

// Compressors are given our descriptors as their standard input and output;
// if one of 0, 1 or 2 was closed when we started, a file we open could land
// there and be clobbered by those redirections.
void KeepStandardDescriptorsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
}

}  // namespace

int main(int argc, char** argv) {
  KeepStandardDescriptorsOpen();
  // A reader that went away must show up as a write error, not kill us
  // before the output is closed and the status reported.
  ::signal(SIGPIPE, SIG_IGN);
  try {
    CommandLine line = ParseCommandLine(argc, argv);
    Vemo(line.inputs, line.revcomp, line.output, line.options);
    return 0;
  } catch (const VemoFailure& failure) {
    std::fputs(failure.message.c_str(), stderr);
    return failure.status;
  } catch (const std::bad_alloc&) {
    return 255;  // the command line itself could not be copied
  }
}
