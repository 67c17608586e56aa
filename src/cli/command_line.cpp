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
#include <vector>

#include "base/messages.h"

namespace {

// Long options without a short letter answer with these.
enum LongOnly {
  kThreads = 256,
  kClusters,
  kKnown,
  kShard,
  kPartitions,
  kStats,
  kFullHeader,
  kInputsFrom,
  kUniqueNames,
  kVersion
};

constexpr int kMaxThreads = 256;
constexpr int kMaxShards = 65536;
// Every partition is a file open at once, with its buffer (and its
// compressor): a thousand is already more than one machine's disks want.
constexpr int kMaxPartitions = 1024;
// Beyond 8 threads a run gains little or loses (long genomes do), and each
// thread costs a batch of memory.
constexpr int kDefaultThreadCap = 8;

// One option as getopt takes it, and as the help shows it.
struct OptionEntry {
  const char* name;
  int has_arg;
  int value;
  const char* argument;  // its argument's name in the help, if it takes one
  const char* help;
};

const OptionEntry kOptionTable[] = {
    {"output", required_argument, 'o', "FILE",
     "write the merged records to FILE, compressed by its extension (required)"},
    {"revcomp", no_argument, 'r', nullptr, "reverse complements count as duplicates, in any case (default: off)"},
    {"help", no_argument, 'h', nullptr, "show this help (exit status 1)"},
    {"version", no_argument, kVersion, nullptr, "show the version and exit"},
    {"threads", required_argument, kThreads, "N", "threads, 1 to 256 (default: the processors available, at most 8)"},
    {"clusters", required_argument, kClusters, "FILE", "write a table of every record and its fate (default: none)"},
    {"known", required_argument, kKnown, "FILE",
     "records of FILE count as written before; may be repeated (default: none)"},
    {"shard", required_argument, kShard, "I/N", "consider only the keys of shard I of N (default: all)"},
    {"partitions", required_argument, kPartitions, "N",
     "write N outputs, each '%' of -o (and --clusters) its number (default: one)"},
    {"stats", required_argument, kStats, "FILE", "write a JSON summary of a run that succeeds (default: none)"},
    {"full-header", no_argument, kFullHeader, nullptr,
     "write kept records under their whole header line (default: first word)"},
    {"inputs-from", required_argument, kInputsFrom, "FILE",
     "read more input paths from FILE, one per line (default: none)"},
    {"unique-names", no_argument, kUniqueNames, nullptr,
     "give a name already written the suffix _2, _3, ... (default: off)"},
};

std::vector<option> GetoptTable() {
  std::vector<option> table;
  for (const OptionEntry& entry : kOptionTable) table.push_back({entry.name, entry.has_arg, nullptr, entry.value});
  table.push_back({nullptr, 0, nullptr, 0});
  return table;
}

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

// One line saying what was expected, then the usage line.
template <class... Args>
[[noreturn]] void Wrong(char** argv, const char* format, Args... args) {
  std::fprintf(stderr, format, argv[0], args...);
  Usage(argv);
}

[[noreturn]] void Help(char** argv) {
  std::fprintf(stderr, msg::kUsage, argv[0]);
  for (const OptionEntry& entry : kOptionTable) {
    std::string form = "  ";
    if (entry.value < 256) {
      form += '-';
      form += static_cast<char>(entry.value);
      form += ", ";
    }
    form += "--";
    form += entry.name;
    if (entry.argument != nullptr) {
      form += ' ';
      form += entry.argument;
    }
    std::fprintf(stderr, "%-26s %s\n", form.c_str(), entry.help);
  }
  std::exit(1);
}

[[noreturn]] void Version() {
  std::printf(msg::kVersion, VEMO_VERSION);
  std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
}

// "I/N": shard I of N, N from 1 to 65,536 and I from 1 to N.
bool ParseShard(const char* text, Shard& shard) {
  const char* slash = std::strchr(text, '/');
  if (slash == nullptr) return false;
  std::string index_text(text, slash);
  std::optional<int> count = ParseNumber(slash + 1, 1, kMaxShards);
  if (!count) return false;
  std::optional<int> index = ParseNumber(index_text.c_str(), 1, *count);
  if (!index) return false;
  shard.index = static_cast<uint32_t>(*index);
  shard.count = static_cast<uint32_t>(*count);
  return true;
}

}  // namespace

std::vector<std::string> OptionNames() {
  std::vector<std::string> names;
  for (const OptionEntry& entry : kOptionTable) names.emplace_back(entry.name);
  return names;
}

RunOptions ParseCommandLine(int argc, char** argv) {
  if (argc == 1) Usage(argv);
  static const std::vector<option> kOptions = GetoptTable();
  RunOptions line;
  bool has_output = false;
  bool has_shard = false;
  line.merge.threads = DefaultThreads();
  line.progress = ::isatty(STDERR_FILENO) == 1;
  int letter;
  while ((letter = getopt_long_only(argc, argv, "hro:", kOptions.data(), nullptr)) != -1) {
    switch (letter) {
      case 'o':
        line.output = optarg;
        has_output = true;
        break;
      case 'r':
        line.merge.revcomp = true;
        break;
      case 'h':
        Help(argv);
      case kVersion:
        Version();
      case kThreads: {
        std::optional<int> threads = ParseNumber(optarg, 1, kMaxThreads);
        if (!threads) Wrong(argv, msg::kBadThreads, optarg);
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
        if (!ParseShard(optarg, line.merge.shard)) Wrong(argv, msg::kBadShard, optarg);
        has_shard = true;
        break;
      case kPartitions: {
        std::optional<int> partitions = ParseNumber(optarg, 1, kMaxPartitions);
        if (!partitions) Wrong(argv, msg::kBadPartitions, optarg);
        line.partitions = static_cast<uint32_t>(*partitions);
        break;
      }
      case kStats:
        line.stats = optarg;
        break;
      case kFullHeader:
        line.merge.full_header = true;
        break;
      case kInputsFrom:
        line.inputs_from.push_back(optarg);
        break;
      case kUniqueNames:
        line.merge.unique_names = true;
        break;
      default:
        Usage(argv);
    }
  }
  if (!has_output) Wrong(argv, msg::kNoOutput);
  if (line.partitions > 0) {
    if (has_shard) Wrong(argv, msg::kShardAndPartitions);
    if (line.output.find('%') == std::string::npos) Wrong(argv, msg::kNoPartitionMark, "-o", line.output.c_str());
    if (!line.clusters.empty() && line.clusters.find('%') == std::string::npos)
      Wrong(argv, msg::kNoPartitionMark, "--clusters", line.clusters.c_str());
  }
  line.inputs.assign(argv + optind, argv + argc);
  return line;
}
