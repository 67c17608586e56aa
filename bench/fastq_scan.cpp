// fastq_scan: times the two readers of FASTQ alone, on one thread, over a
// file held in memory: the boundary finder over blocks of 1 MiB, as the
// splitter feeds it, and the parser over the pieces cut at the last record
// start of each block, each parsed in place as a worker parses it (the
// piece's bytes copied first into the batch's arena, outside the timing).
//
// Build: cmake -S . -B build/bench -DVEMO_BENCH=ON -DCMAKE_BUILD_TYPE=Release && cmake --build build/bench
// Run:   build/bench/bench/fastq_scan FILE [ROUNDS]    default 7 rounds
//
// Each round runs both, in turn; prints the records found and the median,
// minimum and maximum MB/s (1 MB = 10^6 bytes) of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fasta/fastq_parser.h"

namespace {

constexpr size_t kBlock = size_t{1} << 20;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fastq_scan: cannot read %s\n", path);
    std::exit(1);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The cuts a splitter would make: at the last record start of each block.
// Returns the seconds taken; `cuts` gets the offsets, the input's end last.
double FindCuts(const std::string& input, std::vector<FastqStart>& cuts, size_t& records) {
  FastqBoundaries boundaries;
  std::vector<FastqStart> starts;
  cuts.clear();
  records = 0;
  Clock::time_point begin = Clock::now();
  for (size_t at = 0; at < input.size(); at += kBlock) {
    starts.clear();
    boundaries.Feed(input.data() + at, std::min(kBlock, input.size() - at), starts);
    records += starts.size();
    if (!starts.empty() && starts.back().offset > 0) cuts.push_back(starts.back());
  }
  double seconds = Seconds(Clock::now() - begin);
  if (boundaries.Malformed()) {
    std::fprintf(stderr, "fastq_scan: the input is malformed\n");
    std::exit(1);
  }
  cuts.push_back({input.size(), 0});
  return seconds;
}

double ParsePieces(const std::string& input, const std::vector<FastqStart>& cuts, size_t& records) {
  RecordBatch batch;
  Clock::duration spent{};
  records = 0;
  uint64_t from = 0, line = 1;
  for (const FastqStart& cut : cuts) {
    batch.Clear();
    batch.arena.Append(input.data() + from, cut.offset - from);
    size_t length = batch.arena.size();
    batch.arena.Resize(0);
    Clock::time_point begin = Clock::now();
    FastqParser parser(line);
    parser.Feed(batch.arena.data(), length, batch);
    parser.EndInput(batch);
    spent += Clock::now() - begin;
    records += batch.records.size();
    from = cut.offset;
    line = cut.line;
  }
  return Seconds(spent);
}

struct Figures {
  std::vector<double> rates;
  void Add(size_t bytes, double seconds) { rates.push_back(static_cast<double>(bytes) / seconds / 1e6); }
  void Print(const char* what) {
    std::sort(rates.begin(), rates.end());
    std::printf("%-10s median %8.1f MB/s  min %8.1f  max %8.1f\n", what, rates[rates.size() / 2], rates.front(),
                rates.back());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: fastq_scan FILE [ROUNDS]\n");
    return 2;
  }
  int rounds = argc == 3 ? std::atoi(argv[2]) : 7;
  std::string input = ReadFile(argv[1]);
  Figures boundaries, parser;
  std::vector<FastqStart> cuts;
  size_t found = 0, parsed = 0;
  try {
    for (int round = 0; round < rounds; ++round) {
      boundaries.Add(input.size(), FindCuts(input, cuts, found));
      parser.Add(input.size(), ParsePieces(input, cuts, parsed));
    }
  } catch (const MalformedFastq& malformed) {
    std::fprintf(stderr, "fastq_scan: malformed at line %llu\n", static_cast<unsigned long long>(malformed.line));
    return 1;
  }
  std::printf("%zu bytes, %zu record starts, %zu records parsed, %d rounds\n", input.size(), found, parsed, rounds);
  boundaries.Print("boundaries");
  parser.Print("parser");
  return found == parsed ? 0 : 1;
}
