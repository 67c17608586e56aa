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

constexpr int kMaxThreads = 256;
constexpr int kMaxShards = 65536;
// Every partition is a file open at once, with its buffer (and its
// compressor): a thousand is already more than one machine's disks want.
constexpr int kMaxPartitions = 1024;
// The budget counts every thread that computes, compressing ones too: with
// fewer than the processors a compressed output waits for its blocks. Past
// 16 a run gains little, and each thread costs a batch of memory.
constexpr int kDefaultThreadCap = 16;

// What the options read so far have set.
struct Parsed {
  char** argv;  // for the messages
  RunOptions line;
  bool has_output = false;
  bool has_shard = false;
};

// One option: its names, as getopt takes them and the help shows them, and
// what it does with its value. The table of them is the one list of the
// options: the parser and the help read it, and through the help the
// tests, the completion's check and the install check.
struct OptionEntry {
  const char* name;
  char letter;           // its short form, or 0 for none
  const char* argument;  // its value's name in the help; null if it takes none
  const char* help;
  void (*apply)(Parsed& parsed, const char* value);  // `value` null if it takes none
};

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

[[noreturn]] void Help(char** argv);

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

const OptionEntry kOptionTable[] = {
    {"output", 'o', "FILE", "write the merged records to FILE, compressed by its extension (required)",
     [](Parsed& parsed, const char* value) {
       parsed.line.output = value;
       parsed.has_output = true;
     }},
    {"revcomp", 'r', nullptr, "reverse complements count as duplicates, in any case (default: off)",
     [](Parsed& parsed, const char*) { parsed.line.merge.revcomp = true; }},
    {"help", 'h', nullptr, "show this help (exit status 1)", [](Parsed& parsed, const char*) { Help(parsed.argv); }},
    {"version", 0, nullptr, "show the version and exit", [](Parsed&, const char*) { Version(); }},
    {"threads", 0, "N", "threads, 1 to 256 (default: the processors available, at most 16)",
     [](Parsed& parsed, const char* value) {
       std::optional<int> threads = ParseNumber(value, 1, kMaxThreads);
       if (!threads) Wrong(parsed.argv, msg::kBadThreads, value);
       parsed.line.merge.threads = *threads;
     }},
    {"clusters", 0, "FILE", "write a table of every record and its fate (default: none)",
     [](Parsed& parsed, const char* value) {
       parsed.line.clusters = value;
       parsed.line.has_clusters = true;
     }},
    {"known", 0, "FILE", "records of FILE count as written before; may be repeated (default: none)",
     [](Parsed& parsed, const char* value) { parsed.line.known.emplace_back(value); }},
    {"shard", 0, "I/N", "consider only the keys of shard I of N (default: all)",
     [](Parsed& parsed, const char* value) {
       if (!ParseShard(value, parsed.line.merge.shard)) Wrong(parsed.argv, msg::kBadShard, value);
       parsed.has_shard = true;
     }},
    {"partitions", 0, "N", "write N outputs, each '%' of -o (and --clusters) its number (default: one)",
     [](Parsed& parsed, const char* value) {
       std::optional<int> partitions = ParseNumber(value, 1, kMaxPartitions);
       if (!partitions) Wrong(parsed.argv, msg::kBadPartitions, value);
       parsed.line.partitions = static_cast<uint32_t>(*partitions);
       parsed.line.merge.partitioned = true;
     }},
    {"stats", 0, "FILE", "write a JSON summary of a run that succeeds (default: none)",
     [](Parsed& parsed, const char* value) {
       parsed.line.stats = value;
       parsed.line.has_stats = true;
     }},
    {"full-header", 0, nullptr, "write kept records under their whole header line (default: first word)",
     [](Parsed& parsed, const char*) { parsed.line.merge.full_header = true; }},
    {"inputs-from", 0, "FILE", "read more input paths from FILE, one per line or NUL-ended (default: none)",
     [](Parsed& parsed, const char* value) { parsed.line.inputs_from.emplace_back(value); }},
    {"unique-names", 0, nullptr, "give a name already written the suffix _2, _3, ... (default: off)",
     [](Parsed& parsed, const char*) { parsed.line.merge.unique_names = true; }},
    {"paired", 0, nullptr, "take the inputs as mates in order, each '%' of -o the mate (default: off)",
     [](Parsed& parsed, const char*) { parsed.line.merge.paired = true; }},
};

// What getopt answers for entry `index`: its letter, or a value past every
// letter.
int GetoptValue(size_t index) {
  char letter = kOptionTable[index].letter;
  return letter != 0 ? letter : 256 + static_cast<int>(index);
}

std::vector<option> GetoptTable() {
  std::vector<option> table;
  for (size_t i = 0; i < std::size(kOptionTable); ++i) {
    const OptionEntry& entry = kOptionTable[i];
    table.push_back({entry.name, entry.argument != nullptr ? required_argument : no_argument, nullptr, GetoptValue(i)});
  }
  table.push_back({nullptr, 0, nullptr, 0});
  return table;
}

// The short letters, each followed by ':' if it takes a value.
std::string GetoptLetters() {
  std::string letters;
  for (const OptionEntry& entry : kOptionTable) {
    if (entry.letter == 0) continue;
    letters += entry.letter;
    if (entry.argument != nullptr) letters += ':';
  }
  return letters;
}

void Help(char** argv) {
  std::fprintf(stderr, msg::kUsage, argv[0]);
  for (const OptionEntry& entry : kOptionTable) {
    std::string form = "  ";
    if (entry.letter != 0) {
      form += '-';
      form += entry.letter;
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

}  // namespace

RunOptions ParseCommandLine(int argc, char** argv) {
  if (argc == 1) Usage(argv);
  static const std::vector<option> kOptions = GetoptTable();
  static const std::string kLetters = GetoptLetters();
  Parsed parsed{.argv = argv, .line = RunOptions()};
  parsed.line.merge.threads = DefaultThreads();
  parsed.line.progress = ::isatty(STDERR_FILENO) == 1;
  int value;
  while ((value = getopt_long_only(argc, argv, kLetters.c_str(), kOptions.data(), nullptr)) != -1) {
    size_t index = 0;
    while (index < std::size(kOptionTable) && GetoptValue(index) != value) ++index;
    if (index == std::size(kOptionTable)) Usage(argv);  // after getopt's own message
    kOptionTable[index].apply(parsed, optarg);
  }
  RunOptions& line = parsed.line;
  if (!parsed.has_output) Wrong(argv, msg::kNoOutput);
  if (line.partitions > 0) {
    if (parsed.has_shard) Wrong(argv, msg::kShardAndPartitions);
    if (line.output.find('%') == std::string::npos) Wrong(argv, msg::kNoPartitionMark, "-o", line.output.c_str());
    if (!line.clusters.empty() && line.clusters.find('%') == std::string::npos)
      Wrong(argv, msg::kNoPartitionMark, "--clusters", line.clusters.c_str());
  }
  line.inputs.assign(argv + optind, argv + argc);
  if (line.merge.paired) {
    if (line.inputs_from.empty() && line.inputs.size() % 2 != 0) Wrong(argv, msg::kOddMates, line.inputs.size());
    if (line.known.size() % 2 != 0) Wrong(argv, msg::kOddKnownMates, line.known.size());
    size_t marks = static_cast<size_t>(std::count(line.output.begin(), line.output.end(), '%'));
    if (line.partitions > 0 && marks < 2) Wrong(argv, msg::kNoPartitionAndMateMarks, line.output.c_str());
    if (marks == 0) Wrong(argv, msg::kNoMateMark, line.output.c_str());
  }
  return line;
}
