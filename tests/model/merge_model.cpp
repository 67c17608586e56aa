#include "model/merge_model.h"

#include <unordered_set>

#include "hash/digest.h"

namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string ModelMerge(const std::vector<std::string>& inputs, bool revcomp) {
  std::string name, out;
  std::unordered_set<std::string> seen;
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
