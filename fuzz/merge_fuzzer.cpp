// Feeds arbitrary bytes, as one to three inputs, through the merge the
// program runs, and traps on any output a correct merge could not give.
//
// The first byte chooses the run: bits 0-1 the input count (1 to 3), bit 2
// -revcomp, bit 3 three threads instead of one, bits 4-7 how many bytes each
// read delivers (so that records are cut at every possible place between
// blocks). The next two bytes place the split points in the rest; the size
// sets how small the pieces are that the merge parses apart.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "base/failure.h"
#include "fasta/digest.h"
#include "fasta/fasta_parser.h"
#include "io/byte_stream.h"
#include "merge/merge.h"

namespace {

[[noreturn]] void Violation(const char* what) {
  std::fprintf(stderr, "merge_fuzzer: %s\n", what);
  std::abort();
}

void Check(bool holds, const char* what) {
  if (!holds) Violation(what);
}

class MemorySource : public ByteSource {
 public:
  MemorySource(std::string_view bytes, size_t chunk) : bytes_(bytes), chunk_(chunk) {}

  size_t Read(char* buffer, size_t capacity) override {
    Check(!closed_, "read after close");
    size_t n = bytes_.size() - position_;
    if (n > capacity) n = capacity;
    if (chunk_ != 0 && n > chunk_) n = chunk_;
    bytes_.copy(buffer, n, position_);
    position_ += n;
    return n;
  }

  // The reader may end a source only once it has read all of it.
  void Close() override {
    Check(!closed_, "source closed twice");
    Check(position_ == bytes_.size(), "source closed before its end");
    closed_ = true;
  }

 private:
  std::string_view bytes_;
  size_t chunk_;
  size_t position_ = 0;
  bool closed_ = false;
};

class MemorySink : public ByteSink {
 public:
  void Write(const char* bytes, size_t length) override {
    Check(!closed_, "write after close");
    text_.append(bytes, length);
  }
  void Close() override {
    Check(!closed_, "sink closed twice");
    closed_ = true;
  }
  const std::string& Text() const { return text_; }
  bool Closed() const { return closed_; }

 private:
  std::string text_;
  bool closed_ = false;
};

struct Run {
  bool revcomp = false;
  int threads = 1;
  size_t chunk = 0;  // 0: as much as the reader asks for
  size_t batch_bytes = MergeOptions().batch_bytes;
};

std::string Merge(const std::vector<std::string_view>& inputs, const Run& run) {
  MemorySink sink;
  std::vector<size_t> opened;
  MergeOptions options;
  options.revcomp = run.revcomp;
  options.threads = run.threads;
  options.batch_bytes = run.batch_bytes;
  try {
    MergeStreams(
        inputs.size(),
        [&](size_t index) -> std::unique_ptr<ByteSource> {
          opened.push_back(index);
          return std::make_unique<MemorySource>(inputs[index], run.chunk);
        },
        sink, options);
  } catch (const VemoFailure& failure) {
    std::fprintf(stderr, "merge_fuzzer: merge failed: %s", failure.message.c_str());
    std::abort();
  }
  Check(sink.Closed(), "output not closed");
  Check(opened.size() == inputs.size(), "not every input opened exactly once");
  for (size_t i = 0; i < opened.size(); ++i) Check(opened[i] == i, "inputs opened out of order");
  return sink.Text();
}

struct Record {
  std::string name;
  std::string text;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The output's records; traps unless every one is a header line of ">" and
// one word, then a sequence line, with no NUL and no line ending in CR.
std::vector<Record> ParseOutput(const std::string& output) {
  std::vector<Record> records;
  Check(output.empty() || output.back() == '\n', "output does not end with a newline");
  Check(output.find('\0') == std::string::npos, "NUL in the output");
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    lines.push_back(std::string_view(output).substr(start, end - start));
    start = end + 1;
  }
  Check(lines.size() % 2 == 0, "output lines do not come in pairs");
  for (size_t i = 0; i < lines.size(); i += 2) {
    std::string_view header = lines[i], text = lines[i + 1];
    Check(!header.empty() && header[0] == '>', "header line without '>'");
    for (char c : header.substr(1)) Check(!IsBlank(c), "blank in an output name");
    Check(text.empty() || text.back() != '\r', "sequence line ends in CR");
    records.push_back({std::string(header.substr(1)), std::string(text)});
  }
  return records;
}

// The records of the inputs as the program's parser reads them, the name
// carrying over from one input to the next.
std::vector<Record> ParseInputs(const std::vector<std::string_view>& inputs) {
  FastaParser parser;
  RecordBatch batch;
  for (std::string_view input : inputs) {
    // The merge feeds only blocks that hold bytes, never an empty view's null.
    if (!input.empty()) parser.Feed(input.data(), input.size(), batch);
    parser.EndInput(batch);
  }
  std::vector<Record> records;
  for (const RecordBatch::Record& r : batch.records)
    records.push_back({std::string(batch.OwnName(r)), std::string(batch.Text(r))});
  return records;
}

std::string KeyText(const std::string& text, bool revcomp) { return DigestText(RecordKey(text, revcomp)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto at = [&](size_t i) -> unsigned { return i < size ? data[i] : 0; };
  unsigned control = at(0);
  size_t count = 1 + (control & 3) % 3;
  Run run;
  run.revcomp = ((control >> 2) & 1) != 0;
  run.threads = (control >> 3) & 1 ? 3 : 1;
  unsigned chunk = control >> 4;
  run.chunk = chunk < 8 ? 0 : size_t{1} << (chunk - 8);
  // Pieces of a few bytes, so that inputs are cut at headers everywhere.
  run.batch_bytes = 1 + size % 37;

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

  const std::string output = Merge(inputs, run);
  const std::vector<Record> written = ParseOutput(output);

  boost::unordered_flat_set<std::string> written_keys;
  for (const Record& r : written)
    Check(written_keys.insert(KeyText(r.text, run.revcomp)).second, "two output records share a key");

  // Exactly the first record of each key, in input order, under its name.
  std::vector<Record> expected;
  boost::unordered_flat_set<std::string> seen;
  for (const Record& r : ParseInputs(inputs)) {
    std::string key = KeyText(r.text, run.revcomp);
    Check(written_keys.contains(key), "an input record's key is missing from the output");
    if (seen.insert(key).second) expected.push_back(r);
  }
  Check(expected.size() == written.size(), "output holds other records than the first of each key");
  for (size_t i = 0; i < expected.size(); ++i) {
    Check(expected[i].text == written[i].text, "output text differs from the first occurrence");
    Check(expected[i].name == written[i].name, "output name differs from the first occurrence");
  }

  // The threaded run has just been held to the model; starting its threads
  // costs more than the rest of a run, so the properties below, which do not
  // depend on the thread count, run on one.
  Run inline_run = run;
  inline_run.threads = 1;
  inline_run.batch_bytes = MergeOptions().batch_bytes;
  Check(Merge({output}, inline_run) == output, "merging the output again changes it");
  std::vector<std::string_view> twice = inputs;
  twice.insert(twice.end(), inputs.begin(), inputs.end());
  Check(Merge(twice, inline_run) == output, "inputs given twice over give another output");
  return 0;
}
