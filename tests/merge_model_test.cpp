// The merge in memory against a plain model of its rules, over random inputs
// cut into pieces of every size, on one thread and on several.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "merge/merge.h"
#include "model/fakes.h"
#include "model/merge_model.h"

using namespace std::string_literals;

namespace {

std::string RandomInput(std::mt19937& random) {
  static const std::vector<std::string> kPieces = {">a",   ">b desc", "> ", ">", ">\t c", ">>x", "AC", "GT",
                                                   "acgt", "N",       "\r", " ", "\0"s,   ";",   "-",  "T"};
  std::string input;
  for (size_t i = 0, n = random() % 40; i < n; ++i) {
    input += kPieces[random() % kPieces.size()];
    if (random() % 3 == 0) input += '\n';
  }
  return input;
}

TEST(MergeModelTest, MatchesTheModelHoweverItIsCut) {
  std::mt19937 random(11);
  for (int round = 0; round < 1500; ++round) {
    std::vector<std::string> inputs(1 + random() % 3);
    for (std::string& input : inputs) input = RandomInput(random);
    bool revcomp = random() % 2 == 1;
    std::string expected = ModelMerge(inputs, revcomp);
    // Blocks read behind no room, a few bytes, or the usual room: the end
    // of a piece is moved in front of the next block, or that block copied.
    size_t front_room = std::vector<size_t>{0, 4, MergeOptions().front_room}[round % 3];
    for (int threads : {1, 3, 7}) {
      for (size_t batch_bytes : {size_t{1}, size_t{13}, size_t{1} << 20}) {
        MergeOptions options;
        options.revcomp = revcomp;
        options.threads = threads;
        options.batch_bytes = batch_bytes;
        options.front_room = front_room;
        StringSink out;
        unsigned seed = static_cast<unsigned>(random());
        MergeStreams(
            inputs.size(),
            [&](size_t i) -> std::unique_ptr<ByteSource> {
              return std::make_unique<MemorySource>(inputs[i], seed + static_cast<unsigned>(i));
            },
            out, options);
        ASSERT_TRUE(out.closed);
        ASSERT_EQ(out.text, expected) << "round " << round << ", threads " << threads << ", batches of " << batch_bytes
                                      << ", room " << front_room;
      }
    }
  }
}

}  // namespace
