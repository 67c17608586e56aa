// Feeds arbitrary bytes, as one to three inputs, through the merge the
// program runs, and traps on any output other than the model's.
//
// Built twice: with VEMO_FUZZ_THREADS 1 every input runs on one thread, so
// that thousands a second go through; with 6, on the worker threads and two
// key ranges.
//
// The first byte chooses the run: bits 0-1 the input count (1 to 3), bit 2
// -revcomp, bit 3 pieces of a few bytes (their size set by the input's)
// for the merge to parse apart, bits 4-7 how many bytes each read delivers
// (so that records are cut at every possible place between blocks). The
// next two bytes place the split points in the rest.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "base/failure.h"
#include "hash/digest.h"
#include "merge/merge.h"
#include "model/fakes.h"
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

struct Run {
  bool revcomp = false;
  int threads = 1;
  size_t chunk = 0;  // 0: as much as the reader asks for
  size_t batch_bytes = MergeOptions().batch_bytes;
};

// The output, or nothing when the merge failed as it may (`may_fail`).
std::string Merge(const std::vector<std::string_view>& inputs, const Run& run, bool may_fail = false) {
  StringSink sink;
  std::vector<size_t> opened;
  MergeOptions options;
  options.revcomp = run.revcomp;
  options.threads = run.threads;
  options.batch_bytes = run.batch_bytes;
  options.read_bytes = 4096;  // inputs are no longer: a large block would only cost its allocation
  try {
    MergeStreams(
        inputs.size(),
        [&](size_t index) -> std::unique_ptr<ByteSource> {
          opened.push_back(index);
          return std::make_unique<MemorySource>(inputs[index], run.chunk);
        },
        sink, options);
  } catch (const VemoFailure& failure) {
    if (may_fail) return {};
    std::fprintf(stderr, "merge_fuzzer: merge failed: %s", failure.message().c_str());
    std::abort();
  }
  Check(sink.closed, "output not closed");
  Check(opened.size() == inputs.size(), "not every input opened exactly once");
  for (size_t i = 0; i < opened.size(); ++i) Check(opened[i] == i, "inputs opened out of order");
  return sink.text;
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Traps unless every record is a header line of ">" and one word, then a
// sequence line, with no NUL and no line ending in CR, and no two records
// share a key.
void CheckWellFormed(const std::string& output, bool revcomp) {
  Check(output.empty() || output.back() == '\n', "output does not end with a newline");
  Check(output.find('\0') == std::string::npos, "NUL in the output");
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    lines.push_back(std::string_view(output).substr(start, end - start));
    start = end + 1;
  }
  Check(lines.size() % 2 == 0, "output lines do not come in pairs");
  boost::unordered_flat_set<std::string> keys;
  for (size_t i = 0; i < lines.size(); i += 2) {
    std::string_view header = lines[i], text = lines[i + 1];
    Check(!header.empty() && header[0] == '>', "header line without '>'");
    for (char c : header.substr(1)) Check(!IsBlank(c), "blank in an output name");
    Check(text.empty() || text.back() != '\r', "sequence line ends in CR");
    Check(keys.insert(DigestText(RecordKey(text, revcomp))).second, "two output records share a key");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto at = [&](size_t i) -> unsigned { return i < size ? data[i] : 0; };
  unsigned control = at(0);
  size_t count = 1 + (control & 3) % 3;
  Run run;
  run.revcomp = ((control >> 2) & 1) != 0;
  run.threads = VEMO_FUZZ_THREADS;
  unsigned chunk = control >> 4;
  run.chunk = chunk < 8 ? 0 : size_t{1} << (chunk - 8);
  // Pieces of a few bytes, so that inputs are cut at headers everywhere, or
  // the program's own size (one piece an input, the common case).
  if ((control >> 3) & 1) run.batch_bytes = 1 + size % 37;

  std::string_view rest;
  if (size > 3) rest = std::string_view(reinterpret_cast<const char*>(data) + 3, size - 3);
  size_t first = rest.size() * at(1) / 255;
  size_t second = first + (rest.size() - first) * at(2) / 255;
  std::vector<std::string_view> inputs;
  if (count == 1) {
    inputs = {rest};
  } else if (count == 2) {
    inputs = {rest.substr(0, first), rest.substr(first)};
  } else {
    inputs = {rest.substr(0, first), rest.substr(first, second - first), rest.substr(second)};
  }

  // An input that starts with '@' is FASTQ, which the model does not know
  // (its parser has tests of its own): such runs need only end, failing
  // with their message or not, without a fault the sanitizers see.
  for (std::string_view input : inputs) {
    if (!input.empty() && input[0] == '@') {
      Merge(inputs, run, true);
      return 0;
    }
  }
  const std::string output = Merge(inputs, run);
  CheckWellFormed(output, run.revcomp);
  Check(output == ModelMerge(std::vector<std::string>(inputs.begin(), inputs.end()), run.revcomp),
        "output differs from the model's");

  return 0;
}
