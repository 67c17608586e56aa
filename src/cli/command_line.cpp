#include "cli/command_line.h"

#include <getopt.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/messages.h"

namespace {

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

}  // namespace

RunOptions ParseCommandLine(int argc, char** argv) {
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
  RunOptions line;
  bool has_output = false;
  line.merge.threads = DefaultThreads();
  line.progress = ::isatty(STDERR_FILENO) == 1;
  int letter;
  while ((letter = getopt_long_only(argc, argv, "hro:", kOptions, nullptr)) != -1) {
    switch (letter) {
      case 'o':
        line.output = optarg;
        has_output = true;
        break;
      case 'r':
        line.merge.revcomp = true;
        break;
      case kThreads: {
        std::optional<int> threads = ParseNumber(optarg, 1, kMaxThreads);
        if (!threads) Usage(argv);
        line.merge.threads = *threads;
        break;
      }
      case kClusters:
        line.clusters = optarg;
        line.has_clusters = true;
        break;
      case kKnown:
        line.known.push_back(optarg);
        break;
      case kShard:
        if (!ParseShard(optarg, line.merge.shard)) Usage(argv);
        break;
      default:
        Usage(argv);
    }
  }
  if (!has_output) Usage(argv);
  line.inputs.assign(argv + optind, argv + argc);
  return line;
}
