// Feeds arbitrary bytes, as one to three inputs of FASTA or FASTQ, through
// the merge the program runs, and traps on any output, cluster table or
// failure other than the model's (tests/model, which shares no code with
// the program).
//
// Built twice: with VEMO_FUZZ_THREADS 1 every input runs on one thread, so
// that thousands a second go through; with 6, on the worker threads and two
// key ranges.
//
// The first five bytes choose the run.
// - Byte 0: bits 0-1 the input count (1 to 3), bit 2 -revcomp, bit 3 pieces
//   of a few bytes (their size set by the input's) for the merge to parse
//   apart, bits 4-7 how many bytes each read delivers (so that records are
//   cut at every possible place between blocks).
// - Bytes 1 and 2 place the split points in the rest.
// - Byte 3: bit I (0 to 2) puts '@' before input I, making it FASTQ; bit 3
//   a cluster table, bit 4 --unique-names, bit 5 --full-header, bits 6-7
//   how many of the inputs are --known files (at most all but one).
// - Byte 4: bits 0-1 a shard (1) or partitions (2), bits 2-4 their count
//   less one, bits 5-7 the shard's index less one (modulo the count).
// - Byte 5: bit 0 a FASTQ output, bit 1 --paired (two inputs, the mates,
//   none known).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/engine_run.h"
#include "model/merge_model.h"

#ifndef VEMO_FUZZ_THREADS
#define VEMO_FUZZ_THREADS 1
#endif

namespace {

[[noreturn]] void Violation(const char* what) {
  std::fprintf(stderr, "merge_fuzzer: %s\n", what);
  std::abort();
}

void Check(bool holds, const char* what) {
  if (!holds) Violation(what);
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The part, 1 to `count`, of a key in hex: its first eight bytes as a
// little-endian number, modulo `count`, plus one.
uint32_t PartOfHex(const std::string& hex, uint32_t count) {
  uint64_t head = 0;
  for (int i = 7; i >= 0; --i) head = head << 8 | std::stoul(hex.substr(2 * i, 2), nullptr, 16);
  return static_cast<uint32_t>(head % count) + 1;
}

// Traps unless every record is a header line of ">" and a name, then a
// sequence line (for FASTQ "@", a name, a sequence line, "+" and a quality
// line as long as the sequence), with no NUL and no line ending in CR; no
// two records share a key, each is in its key's partition, and names repeat
// only without --unique-names.
void CheckWellFormed(const std::vector<std::string>& outputs, const ModelRun& run) {
  std::set<std::string> keys;
  for (size_t part = 0; part < outputs.size(); ++part) {
    const std::string& output = outputs[part];
    Check(output.empty() || output.back() == '\n', "output does not end with a newline");
    Check(output.find('\0') == std::string::npos, "NUL in the output");
    std::vector<std::string_view> lines;
    for (size_t start = 0; start < output.size();) {
      size_t end = output.find('\n', start);
      lines.push_back(std::string_view(output).substr(start, end - start));
      start = end + 1;
    }
    size_t record_lines = run.fastq_output ? 4 : 2;
    Check(lines.size() % record_lines == 0, "output lines do not make whole records");
    std::set<std::string_view> names;
    for (size_t i = 0; i < lines.size(); i += record_lines) {
      std::string_view header = lines[i], text = lines[i + 1];
      Check(!header.empty() && header[0] == (run.fastq_output ? '@' : '>'), "header line without its mark");
      if (run.fastq_output) {
        Check(lines[i + 2] == "+", "FASTQ record without its + line");
        std::string_view quality = lines[i + 3];
        Check(quality.size() == text.size(), "quality not as long as the sequence");
        Check(std::all_of(quality.begin(), quality.end(), [](char c) { return c >= '!' && c <= '~'; }),
              "quality byte outside ! to ~");
      }
      std::string_view name = header.substr(1);
      if (run.full_header) {
        while (!name.empty() && IsBlank(name[0])) name.remove_prefix(1);
        name = name.substr(0, std::find_if(name.begin(), name.end(), IsBlank) - name.begin());
      }
      Check(std::none_of(name.begin(), name.end(), IsBlank), "blank in an output name");
      Check(names.insert(name).second || !run.unique_names, "a name written twice with --unique-names");
      Check(text.empty() || text.back() != '\r', "sequence line ends in CR");
      if (run.paired) continue;  // a pair's key is both mates'
      std::string key = ModelKey(text, run.revcomp);
      Check(keys.insert(key).second, "two output records share a key");
      if (run.partitions > 0) Check(PartOfHex(key, run.partitions) == part + 1, "a record outside its partition");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kRunBytes = 6;
  auto at = [&](size_t i) -> unsigned { return i < size ? data[i] : 0; };
  unsigned control = at(0), options = at(3), split = at(4);
  bool paired = (at(5) & 2) != 0;
  size_t count = paired ? 2 : 1 + (control & 3) % 3;

  EngineSetup setup;
  setup.threads = VEMO_FUZZ_THREADS;
  setup.read_bytes = 4096;  // inputs are no longer: a large block would only cost its allocation
  unsigned chunk = control >> 4;
  setup.chunk = chunk < 8 ? 0 : size_t{1} << (chunk - 8);
  // Pieces of a few bytes, so that inputs are cut at headers everywhere, or
  // the program's own size (one piece an input, the common case).
  if ((control >> 3) & 1) setup.batch_bytes = 1 + size % 37;
  setup.read_ahead = (at(5) & 4) != 0;

  std::string_view rest;
  if (size > kRunBytes) rest = std::string_view(reinterpret_cast<const char*>(data) + kRunBytes, size - kRunBytes);
  size_t first = rest.size() * at(1) / 255;
  size_t second = first + (rest.size() - first) * at(2) / 255;
  std::vector<std::string_view> parts;
  if (count == 1) {
    parts = {rest};
  } else if (count == 2) {
    parts = {rest.substr(0, first), rest.substr(first)};
  } else {
    parts = {rest.substr(0, first), rest.substr(first, second - first), rest.substr(second)};
  }
  std::vector<std::string> inputs, labels;
  for (size_t i = 0; i < count; ++i) {
    inputs.push_back(((options >> i) & 1 ? "@" : "") + std::string(parts[i]));
    labels.push_back(std::vector<std::string>{"a.fa", "b\tc", "d\\e"}[i]);
  }

  ModelRun run;
  run.revcomp = ((control >> 2) & 1) != 0;
  run.table = ((options >> 3) & 1) != 0;
  run.unique_names = ((options >> 4) & 1) != 0;
  run.full_header = ((options >> 5) & 1) != 0;
  run.known = paired ? 0 : std::min<size_t>(options >> 6, count - 1);
  run.fastq_output = (at(5) & 1) != 0;
  run.paired = paired;
  uint32_t n = 1 + ((split >> 2) & 7);
  if ((split & 3) == 1) {
    run.shard_count = n;
    run.shard_index = 1 + (split >> 5) % n;
  } else if ((split & 3) == 2) {
    run.partitions = n;
  }
  // Not where the engine and the README part (tests/merge_model_test.cpp,
  // DISABLED_Disagreements): unique names across partitions.
  if (run.partitions > 1) run.unique_names = false;

  EngineResult engine = RunEngine(inputs, labels, run, setup);
  Check(engine.opened_in_order, "not every input opened exactly once, in order");
  Check(engine.closed, "a sink not closed after a run that succeeded");
  ModelResult expected = ModelMerge(inputs, labels, run);
  if (engine.written.failure != expected.failure) {
    std::fprintf(stderr, "merge_fuzzer: the engine failed with \"%s\", the model with \"%s\"\n",
                 engine.written.failure.c_str(), expected.failure.c_str());
    std::abort();
  }
  CheckWellFormed(engine.written.outputs, run);
  if (paired) {
    auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    for (size_t i = 0; i + 1 < engine.written.outputs.size(); i += 2)
      Check(lines(engine.written.outputs[i]) == lines(engine.written.outputs[i + 1]),
            "the mates' outputs hold different numbers of records");
  }
  Check(engine.written.outputs == expected.outputs, "output differs from the model's");
  Check(engine.written.tables == expected.tables, "cluster table differs from the model's");
  return 0;
}
