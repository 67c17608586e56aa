// The merge in memory against a plain model of its rules, over random inputs
// cut into pieces of every size, on one thread and on several.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "merge/merge.h"

using namespace std::string_literals;

namespace {

// Delivers its bytes in reads of random sizes.
class ChoppedSource : public ByteSource {
 public:
  ChoppedSource(const std::string& bytes, unsigned seed) : bytes_(bytes), random_(seed) {}
  size_t Read(char* buffer, size_t capacity) override {
    size_t n = std::min({capacity, bytes_.size() - at_, size_t{1} + random_() % 9});
    std::copy_n(bytes_.data() + at_, n, buffer);
    at_ += n;
    return n;
  }
  void Close() override {}

 private:
  const std::string& bytes_;
  size_t at_ = 0;
  std::mt19937 random_;
};

class StringSink : public ByteSink {
 public:
  void Write(const char* bytes, size_t length) override { text.append(bytes, length); }
  void Close() override {}
  std::string text;
};

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The rules, line by line, as the README states them.
std::string Model(const std::vector<std::string>& inputs, bool revcomp) {
  std::string name, out;
  std::set<std::string> seen;
  for (const std::string& input : inputs) {
    bool in_record = false;
    std::string text;
    auto close = [&] {
      if (in_record && seen.insert(DigestText(RecordKey(text, revcomp))).second) out += ">" + name + "\n" + text + "\n";
      in_record = false;
    };
    for (size_t start = 0; start < input.size();) {
      size_t newline = input.find('\n', start);
      size_t end = newline == std::string::npos ? input.size() : newline;
      std::string line = input.substr(start, end - start);
      start = end + 1;
      line = line.substr(0, line.find('\0'));
      if (!line.empty() && line[0] == '>') {
        close();
        size_t word = 1;
        while (word < line.size() && IsBlank(line[word])) ++word;
        size_t word_end = word;
        while (word_end < line.size() && !IsBlank(line[word_end])) ++word_end;
        if (word_end > word) name = line.substr(word, word_end - word);
      } else {
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (!in_record) text.clear();
        in_record = true;
        text += line;
      }
    }
    close();
  }
  return out;
}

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
    std::string expected = Model(inputs, revcomp);
    for (int threads : {1, 3}) {
      for (size_t batch_bytes : {size_t{1}, size_t{13}, size_t{1} << 20}) {
        MergeOptions options;
        options.revcomp = revcomp;
        options.threads = threads;
        options.batch_bytes = batch_bytes;
        StringSink out;
        unsigned seed = static_cast<unsigned>(random());
        MergeStreams(
            inputs.size(),
            [&](size_t i) -> std::unique_ptr<ByteSource> {
              return std::make_unique<ChoppedSource>(inputs[i], seed + i);
            },
            out, options);
        ASSERT_EQ(out.text, expected) << "round " << round << ", threads " << threads << ", batches of " << batch_bytes;
      }
    }
  }
}

}  // namespace
