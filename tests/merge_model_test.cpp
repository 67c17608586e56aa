// The merge in memory against a model of its rules that shares no code with
// it: FASTA and FASTQ inputs, well formed or not, with known files, shards,
// partitions, cluster tables and unique names, cut into pieces of every size,
// on one thread and on several.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "model/engine_run.h"
#include "model/merge_model.h"

using namespace std::string_literals;

namespace {

using Random = std::mt19937;

size_t Below(Random& random, size_t n) { return random() % n; }
bool OneIn(Random& random, size_t n) { return Below(random, n) == 0; }
template <typename T>
const T& Pick(Random& random, const std::vector<T>& from) {
  return from[Below(random, from.size())];
}

// Short texts over a few letters, so that repeats and reverse complements
// come often, in both cases and with the letters that fold or complement
// unusually; now and then a long one, which pieces cut.
std::string RandomText(Random& random) {
  static const std::string kLetters = "ACGTACGTacgtUuNnRYkmBVdhSWx-*. ";
  std::string text;
  size_t length = OneIn(random, 20) ? 50 + Below(random, 200) : Below(random, 5);
  for (size_t i = 0; i < length; ++i) text += kLetters[Below(random, OneIn(random, 3) ? kLetters.size() : 8)];
  return text;
}

// Names that repeat, that end as a suffix would, and that need escapes.
const std::vector<std::string> kNames = {"a", "a", "a_2", "b", "b_2_2", "x\\y", "\"q"};
const std::vector<std::string> kBlanks = {"", "", " ", "\t", " \v"};
const std::vector<std::string> kEnds = {"\n", "\n", "\n", "\r\n", "\r\r\n"};

// Cuts `text` into one to three lines, each with a line end of kEnds.
std::string AsLines(Random& random, const std::string& text) {
  std::string lines;
  size_t cuts[] = {Below(random, text.size() + 1), Below(random, text.size() + 1)};
  if (cuts[0] > cuts[1]) std::swap(cuts[0], cuts[1]);
  size_t start = 0;
  for (size_t end : {cuts[0], cuts[1], text.size()}) {
    if (end == start && end != text.size()) continue;
    lines += text.substr(start, end - start) + Pick(random, kEnds);
    start = end;
  }
  return lines;
}

// Headers with and without a word or a description, sequence lines, and
// the odd bytes a line may hold: NUL, lone carriage returns, '>' inside.
std::string RandomFasta(Random& random) {
  static const std::vector<std::string> kOdd = {"\0"s, "\r", ";", ">", " ", "\0>z\n"s, "\n"};
  std::string input;
  for (size_t i = 0, n = Below(random, 12); i < n; ++i) {
    switch (Below(random, 4)) {
      case 0:
        input += ">" + Pick(random, kBlanks) + Pick(random, kNames) + (OneIn(random, 2) ? " d  e" : "") +
                 Pick(random, kEnds);
        break;
      case 1:
        input += ">" + Pick(random, kBlanks) + Pick(random, kEnds);
        break;
      case 2:
        input += AsLines(random, RandomText(random));
        break;
      default:
        input += Pick(random, kOdd);
    }
  }
  if (OneIn(random, 3) && !input.empty() && input.back() == '\n') input.pop_back();
  return input;
}

// Well-formed records (qualities that start with '@' or '+', blank lines
// between them, a last line without its newline), then at times one fault:
// a byte dropped, a byte added, or the end cut off.
std::string RandomFastq(Random& random) {
  static const std::string kQualities = "I@+#5";
  static const std::vector<std::string> kBetween = {"", "", "", "\n", "\r\n", "\n\n"};
  static const std::vector<std::string> kReads = {"r", "a", "s\\1"};
  std::string input;
  for (size_t i = 0, n = 1 + Below(random, 5); i < n; ++i) {
    std::string text = RandomText(random);
    for (char& c : text) c = c == ' ' ? 'A' : c;  // a sequence line never starts with '@' or '+' here
    std::string quality;
    for (size_t k = 0; k < text.size(); ++k) quality += kQualities[Below(random, kQualities.size())];
    input += "@" + Pick(random, kBlanks) + Pick(random, kReads) + (OneIn(random, 2) ? " d" : "") + Pick(random, kEnds);
    input += text.empty() ? ""s : AsLines(random, text);
    input += (OneIn(random, 2) ? "+" : "+r") + Pick(random, kEnds);
    input += quality.empty() ? ""s : AsLines(random, quality);
    input += Pick(random, kBetween);
  }
  if (OneIn(random, 3)) input.pop_back();
  if (OneIn(random, 3)) {
    size_t at = Below(random, input.size());
    switch (Below(random, 3)) {
      case 0:
        input.erase(at, 1);
        break;
      case 1:
        input.insert(at, 1, "@+\n\r\0 A"s[Below(random, 7)]);
        break;
      default:
        input.resize(at);
    }
  }
  return input;
}

bool IsFastq(const std::string& input) { return !input.empty() && input[0] == '@'; }

ModelRun RandomRun(Random& random, const std::vector<std::string>& inputs) {
  ModelRun run;
  run.revcomp = OneIn(random, 2);
  run.table = OneIn(random, 2);
  run.unique_names = OneIn(random, 3);
  run.full_header = OneIn(random, 4) && std::none_of(inputs.begin(), inputs.end(), IsFastq);
  run.known = OneIn(random, 4) ? Below(random, inputs.size()) : 0;
  if (OneIn(random, 4)) {
    run.shard_count = 1 + static_cast<uint32_t>(Below(random, 4));
    run.shard_index = 1 + static_cast<uint32_t>(Below(random, run.shard_count));
  } else if (OneIn(random, 3)) {
    run.partitions = 1 + static_cast<uint32_t>(Below(random, 4));
    if (run.partitions > 1) run.unique_names = false;
  }
  return run;
}

std::string Describe(const std::vector<std::string>& inputs, const ModelRun& run) {
  std::string text = "revcomp " + std::to_string(run.revcomp) + ", table " + std::to_string(run.table) + ", unique " +
                     std::to_string(run.unique_names) + ", full " + std::to_string(run.full_header) + ", known " +
                     std::to_string(run.known) + ", shard " + std::to_string(run.shard_index) + "/" +
                     std::to_string(run.shard_count) + ", partitions " + std::to_string(run.partitions);
  for (const std::string& input : inputs) text += "\n---\n" + input;
  return text;
}

void ExpectSame(const ModelResult& engine, const ModelResult& model) {
  EXPECT_EQ(engine.failure, model.failure);
  EXPECT_EQ(engine.outputs, model.outputs);
  EXPECT_EQ(engine.tables, model.tables);
}

TEST(MergeModelTest, MatchesTheModelHoweverItIsCut) {
  const std::vector<std::string> kLabels = {"a.fa", "b\tc.fq", "d\\e", "f\ng\r"};
  Random random(11);
  for (int round = 0; round < 1500; ++round) {
    std::vector<std::string> inputs(1 + Below(random, 4));
    std::vector<std::string> labels;
    for (std::string& input : inputs) {
      input = OneIn(random, 2) ? RandomFastq(random) : RandomFasta(random);
      labels.push_back(kLabels[labels.size()]);
    }
    ModelRun run = RandomRun(random, inputs);
    ModelResult expected = ModelMerge(inputs, labels, run);
    // Blocks read behind no room, a few bytes, or the usual room: the end
    // of a piece is moved in front of the next block, or that block copied.
    EngineSetup setup;
    setup.front_room = std::vector<size_t>{0, 4, MergeOptions().front_room}[round % 3];
    for (int threads : {1, 3, 7}) {
      for (size_t batch_bytes : {size_t{1}, size_t{13}, size_t{1} << 20}) {
        setup.threads = threads;
        // Reads of a few bytes each on one thread, and at times on
        // several, where each makes a block the reading thread hands on.
        setup.chopped = threads == 1 || round % 4 == 0;
        setup.batch_bytes = batch_bytes;
        setup.seed = static_cast<unsigned>(random());
        SCOPED_TRACE("round " + std::to_string(round) + ", threads " + std::to_string(threads) + ", batches of " +
                     std::to_string(batch_bytes) + ", room " + std::to_string(setup.front_room) + ", " +
                     Describe(inputs, run));
        EngineResult engine = RunEngine(inputs, labels, run, setup);
        ASSERT_TRUE(engine.closed);
        ASSERT_TRUE(engine.opened_in_order);
        ExpectSame(engine.written, expected);
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
