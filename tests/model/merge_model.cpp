#include "model/merge_model.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>

namespace {

// --- Bytes ----------------------------------------------------------------

// The blanks that end a word: the C locale's isspace.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view WithoutTrailingReturns(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool OnlyReturns(std::string_view line) { return WithoutTrailingReturns(line).empty(); }

// The first word of a header's text after its first byte, or empty.
std::string_view FirstWord(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  size_t end = start;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  return text.substr(start, end - start);
}

struct Line {
  std::string_view bytes;  // without its newline
  bool ended;              // by a newline, not by the end of the input
};

std::vector<Line> SplitLines(std::string_view input) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < input.size()) {
    size_t newline = input.find('\n', start);
    if (newline == std::string_view::npos) {
      lines.push_back({input.substr(start), false});
      break;
    }
    lines.push_back({input.substr(start, newline - start), true});
    start = newline + 1;
  }
  return lines;
}

// --- Keys -----------------------------------------------------------------

struct FreeContext {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::array<unsigned char, 16> Md5(std::string_view text) {
  std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
  std::array<unsigned char, 16> digest{};
  unsigned int length = 0;
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size())
    std::abort();
  return digest;
}

std::string Hex(const std::array<unsigned char, 16>& digest) {
  const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    text += digits[byte / 16];
    text += digits[byte % 16];
  }
  return text;
}

// The nucleotide letters, each over its complement.
constexpr std::string_view kNucleotides = "ACGTURYKMBVDHSWN";
constexpr std::string_view kComplements = "TGCAAYRMKVBHDSWN";

// The letter's place in kNucleotides, in either case.
size_t NucleotideIndex(char c) {
  char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return kNucleotides.find(upper);
}

// F(S): nucleotide letters in upper case, U as T.
std::string Forward(std::string_view text) {
  std::string forward;
  for (char c : text) {
    size_t i = NucleotideIndex(c);
    forward += i == std::string_view::npos ? c : kNucleotides[i] == 'U' ? 'T' : kNucleotides[i];
  }
  return forward;
}

// R(S): complements in upper case, from the last byte to the first.
std::string ReverseComplement(std::string_view text) {
  std::string reverse;
  for (size_t k = text.size(); k-- > 0;) {
    size_t i = NucleotideIndex(text[k]);
    reverse += i == std::string_view::npos ? text[k] : kComplements[i];
  }
  return reverse;
}

struct Key {
  std::array<unsigned char, 16> digest;
  bool reverse;  // taken from R(S)
};

Key KeyOf(std::string_view text, bool revcomp) {
  if (!revcomp) return {Md5(text), false};
  std::string forward = Forward(text), reverse = ReverseComplement(text);
  if (reverse < forward) return {Md5(reverse), true};
  return {Md5(forward), false};
}

// The part, 1 to `count`, of a key: its first eight bytes as a
// little-endian number, modulo `count`, plus one.
uint32_t PartOf(const Key& key, uint32_t count) {
  uint64_t head = 0;
  for (int i = 0; i < 8; ++i) head += static_cast<uint64_t>(key.digest[i]) << (8 * i);
  return static_cast<uint32_t>(head % count) + 1;
}

// --- Reading --------------------------------------------------------------

struct Name {
  std::string word;    // a header's first word
  std::string header;  // its whole text after '>' or '@', without the returns at its end
};

struct Record {
  std::optional<Name> name;  // none: the name in force before the file
  std::string text;
  std::string quality;  // FASTQ only: its lines joined
  uint64_t line = 0;    // FASTQ only: its header's
};

struct ParsedInput {
  std::vector<Record> records;
  std::optional<Name> last_name;  // in force at the end, if a header named one
  std::optional<uint64_t> malformed_line;
  std::optional<uint64_t> refused_line;  // the input does not start with a header
  bool fasta = false;                    // it starts with a FASTA header
};

Name NameOfHeader(std::string_view line) {
  std::string_view text = WithoutTrailingReturns(line.substr(1));
  return {std::string(FirstWord(text)), std::string(text)};
}

ParsedInput ParseFasta(const std::vector<Line>& lines) {
  ParsedInput parsed;
  parsed.fasta = true;
  std::string text;  // of the record under way, if `in_record`
  bool in_record = false;
  auto close = [&] {
    if (in_record) parsed.records.push_back({parsed.last_name, text, "", 0});
    text.clear();
    in_record = false;
  };
  for (Line line : lines) {
    std::string_view bytes = line.bytes.substr(0, line.bytes.find('\0'));
    if (!bytes.empty() && bytes[0] == '>') {
      close();
      if (!FirstWord(bytes.substr(1)).empty()) parsed.last_name = NameOfHeader(bytes);
    } else {
      in_record = true;
      text += WithoutTrailingReturns(bytes);
    }
  }
  close();
  return parsed;
}

bool IsQuality(char c) { return c >= '!' && c <= '~'; }

// Where the README leaves it open: a blank line is one that is empty once
// the carriage returns at its end are dropped, and a last line of carriage
// returns alone, without a newline, is no quality line (the record is cut
// short). `lines` start at the input's line `first` (from 0).
ParsedInput ParseFastq(const std::vector<Line>& lines, size_t first) {
  ParsedInput parsed;
  auto malformed_at = [&parsed](uint64_t line) {
    parsed.malformed_line = line;
    return parsed;
  };
  enum class Expect { kHeader, kSequence, kQuality } expect = Expect::kHeader;
  uint64_t header_line = 0;
  std::string text, quality;
  auto close = [&] {
    parsed.records.push_back({parsed.last_name, text, quality, header_line});
    expect = Expect::kHeader;
  };
  std::string header;  // the record's, after '@'
  for (size_t i = first; i < lines.size(); ++i) {
    std::string_view bytes = lines[i].bytes;
    uint64_t number = i + 1;
    if (bytes.find('\0') != std::string_view::npos) return malformed_at(number);
    switch (expect) {
      case Expect::kHeader:
        if (OnlyReturns(bytes)) break;
        if (bytes[0] != '@' || FirstWord(bytes.substr(1)).empty()) return malformed_at(number);
        parsed.last_name = NameOfHeader(bytes);
        header = parsed.last_name->header;
        header_line = number;
        text.clear();
        expect = Expect::kSequence;
        break;
      case Expect::kSequence:
        if (!bytes.empty() && bytes[0] == '@') return malformed_at(number);  // the '+' line is missing
        if (bytes.empty() || bytes[0] != '+') {
          if (bytes.find_first_of(" \t") != std::string_view::npos) return malformed_at(number);
          text += WithoutTrailingReturns(bytes);
          break;
        }
        if (std::string_view plus = WithoutTrailingReturns(bytes.substr(1)); !plus.empty() && plus != header)
          return malformed_at(number);
        quality.clear();
        if (text.empty()) {
          close();  // no quality to follow
        } else {
          expect = Expect::kQuality;
        }
        break;
      case Expect::kQuality: {
        if (!lines[i].ended && OnlyReturns(bytes)) break;
        std::string_view line = WithoutTrailingReturns(bytes);
        if (!std::all_of(line.begin(), line.end(), IsQuality)) return malformed_at(number);
        quality += line;
        if (line.empty() || quality.size() > text.size()) return malformed_at(number);
        if (quality.size() == text.size()) close();
        break;
      }
    }
  }
  if (expect != Expect::kHeader) parsed.malformed_line = header_line;  // cut short
  return parsed;
}

// An input starts at its first line that is not blank (empty or carriage
// returns alone, up to a NUL), a header of either format, or is refused.
ParsedInput Parse(std::string_view input) {
  std::vector<Line> lines = SplitLines(input);
  size_t first = 0;
  while (first < lines.size() && OnlyReturns(lines[first].bytes.substr(0, lines[first].bytes.find('\0')))) ++first;
  if (first == lines.size()) return {};
  char mark = lines[first].bytes[0];
  if (mark == '@') return ParseFastq(lines, first);
  if (mark == '>') return ParseFasta({lines.begin() + static_cast<ptrdiff_t>(first), lines.end()});
  ParsedInput refused;
  refused.refused_line = first + 1;
  return refused;
}

// --- Writing --------------------------------------------------------------

std::string Escaped(std::string_view field) {
  std::string out;
  for (char c : field) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A header's text with its first word replaced by `word`.
std::string HeaderWith(std::string_view header, std::string_view word) {
  size_t start = 0;
  while (start < header.size() && IsBlank(header[start])) ++start;
  size_t end = start;
  while (end < header.size() && !IsBlank(header[end])) ++end;
  return std::string(header.substr(0, start)) + std::string(word) + std::string(header.substr(end));
}

struct Output {
  std::string records;
  std::string table;
  std::set<std::string> names;  // written, with --unique-names, in lower case
};

// Names compare as BLAST compares identifiers: without ASCII case.
std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return folded;
}

// `name`, or the first of name_2, name_3, ... that neither `out` nor a
// known file holds in any case.
std::string WrittenName(Output& out, const std::set<std::string>& known, const std::string& name) {
  auto take = [&](const std::string& candidate) {
    std::string folded = Folded(candidate);
    return known.count(folded) == 0 && out.names.insert(folded).second;
  };
  if (take(name)) return name;
  for (int n = 2;; ++n) {
    std::string suffixed = name + "_" + std::to_string(n);
    if (take(suffixed)) return suffixed;
  }
}

using Digests = std::set<std::array<unsigned char, 16>>;

// What becomes of a merged record of key `digest`: "known", "duplicate",
// or "kept", which counts it as written.
const char* FateOf(const std::array<unsigned char, 16>& digest, const Digests& known, Digests& written) {
  if (known.count(digest) != 0) return "known";
  return written.insert(digest).second ? "kept" : "duplicate";
}

// A written record, as FASTQ or FASTA, under `named`.
void AppendRecord(std::string& records, const std::string& named, const Record& record, bool fastq) {
  records += fastq ? "@" + named + "\n" + record.text + "\n+\n" + record.quality + "\n"
                   : ">" + named + "\n" + record.text + "\n";
}

// A line of the cluster table.
std::string TableLine(std::string_view label, std::string_view name, size_t length, const Key& key, const char* status,
                      bool revcomp) {
  return Escaped(label) + "\t" + Escaped(name) + "\t" + std::to_string(length) + "\t" + Hex(key.digest) + "\t" +
         status + (revcomp ? (key.reverse ? "\t-" : "\t+") : "") + "\n";
}

std::string FastqFailure(std::string_view label, uint64_t line) {
  return "Vemo/FATAL error: malformed FASTQ in file >" + std::string(label) + "< at line " + std::to_string(line) +
         "\n";
}

std::string RefusedFailure(std::string_view label, uint64_t line) {
  return "Vemo/FATAL error: file >" + std::string(label) + "< does not start with a FASTA or FASTQ header (line " +
         std::to_string(line) + ")\n";
}

std::string FastaForFastqFailure(std::string_view label) {
  return "Vemo/FATAL error: file >" + std::string(label) +
         "< is FASTA, so its records cannot be written to a FASTQ output\n";
}

std::string UnnamedFailure(std::string_view label) {
  return "Vemo/FATAL error: the first record of file >" + std::string(label) +
         "< has no name of its own, so with --partitions its name would depend on the files before it\n";
}

// --- Pairs ------------------------------------------------------------------

// A FASTA mate: every header is a read, named by its own first word (none
// for a header without one), its sequence the lines up to the next header.
std::vector<Record> PairedFasta(std::string_view input) {
  std::vector<Line> lines = SplitLines(input);
  std::vector<Record> records;
  bool started = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view bytes = lines[i].bytes.substr(0, lines[i].bytes.find('\0'));
    if (!started && OnlyReturns(bytes)) continue;
    started = true;
    if (!bytes.empty() && bytes[0] == '>') {
      records.push_back({NameOfHeader(bytes), "", "", i + 1});
    } else {
      records.back().text += WithoutTrailingReturns(bytes);
    }
  }
  return records;
}

std::string MateMissingFailure(std::string_view ended, std::string_view other, uint64_t line) {
  return "Vemo/FATAL error: file >" + std::string(ended) + "< ends before its mate >" + std::string(other) +
         "<, whose record at line " + std::to_string(line) + " has no mate\n";
}

std::string MatesDifferFailure(std::string_view label1, uint64_t line1, std::string_view label2, uint64_t line2) {
  return "Vemo/FATAL error: the mates at line " + std::to_string(line1) + " of file >" + std::string(label1) +
         "< and line " + std::to_string(line2) + " of file >" + std::string(label2) + "< have different names\n";
}

// A mate's name without a trailing "/1" (mate 1) or "/2" (mate 2), and that mark.
std::pair<std::string, std::string> SplitMark(const std::string& name, char mate) {
  if (name.size() >= 2 && name[name.size() - 2] == '/' && name.back() == mate)
    return {name.substr(0, name.size() - 2), name.substr(name.size() - 2)};
  return {name, ""};
}

// One mate's file as the pairs see it: its records and what ends it.
struct MateFile {
  std::vector<Record> records;
  std::string failure;
};

MateFile ReadMate(std::string_view input, std::string_view label, bool fastq_output) {
  ParsedInput parsed = Parse(input);
  if (parsed.fasta && fastq_output) return {{}, FastaForFastqFailure(label)};
  if (parsed.fasta) return {PairedFasta(input), ""};
  if (parsed.refused_line) return {{}, RefusedFailure(label, *parsed.refused_line)};
  MateFile mate{parsed.records, ""};
  if (parsed.malformed_line) mate.failure = FastqFailure(label, *parsed.malformed_line);
  return mate;
}

// F(m1) "\n" F(m2) or F(m2) "\n" F(m1), whichever is smaller, with -revcomp.
Key PairKeyOf(const std::string& one, const std::string& two, bool revcomp) {
  if (!revcomp) return {Md5(one + "\n" + two), false};
  std::string forward = Forward(one) + "\n" + Forward(two), swapped = Forward(two) + "\n" + Forward(one);
  if (swapped < forward) return {Md5(swapped), true};
  return {Md5(forward), false};
}

ModelResult ModelMergePairs(const std::vector<std::string>& inputs, const std::vector<std::string>& labels,
                            const ModelRun& run) {
  size_t partitions = run.partitions == 0 ? 1 : run.partitions;
  std::vector<Output> outputs(2 * partitions);
  std::vector<std::string> tables(partitions);
  if (run.table)
    for (std::string& table : tables)
      table = run.revcomp ? "file\tid\tlength\tkey\tstatus\tstrand\n" : "file\tid\tlength\tkey\tstatus\n";
  auto result = [&](std::string failure) {
    ModelResult r;
    for (Output& out : outputs) r.outputs.push_back(out.records);
    if (run.table) r.tables = tables;
    r.failure = std::move(failure);
    return r;
  };
  Digests known, written;
  std::set<std::string> known_names;
  for (size_t i = 0; i + 1 < inputs.size(); i += 2) {
    bool merged = i >= run.known;  // a known pair's records are not written
    MateFile ones = ReadMate(inputs[i], labels[i], run.fastq_output && merged),
             twos = ReadMate(inputs[i + 1], labels[i + 1], run.fastq_output && merged);
    size_t pairs = std::min(ones.records.size(), twos.records.size());
    std::string failure;
    for (size_t k = 0; k < pairs; ++k) {
      const Record& one = ones.records[k];
      const Record& two = twos.records[k];
      if (SplitMark(one.name->word, '1').first != SplitMark(two.name->word, '2').first) {
        failure = MatesDifferFailure(labels[i], one.line, labels[i + 1], two.line);
        pairs = k;
        break;
      }
    }
    if (failure.empty()) {
      size_t counts[2] = {ones.records.size(), twos.records.size()};
      if (counts[0] != counts[1]) {
        size_t shorter = counts[0] < counts[1] ? 0 : 1;
        const MateFile& short_mate = shorter == 0 ? ones : twos;
        const MateFile& long_mate = shorter == 0 ? twos : ones;
        failure = !short_mate.failure.empty()
                      ? short_mate.failure
                      : MateMissingFailure(labels[i + shorter], labels[i + 1 - shorter], long_mate.records[pairs].line);
      } else {
        failure = !ones.failure.empty() ? ones.failure : twos.failure;
      }
    }
    for (size_t k = 0; k < pairs; ++k) {
      const Record& one = ones.records[k];
      const Record& two = twos.records[k];
      if (i < run.known) known_names.insert(Folded(SplitMark(one.name->word, '1').first));
      Key key = PairKeyOf(one.text, two.text, run.revcomp);
      if (run.shard_count > 1 && PartOf(key, run.shard_count) != run.shard_index) continue;
      if (i < run.known) {
        known.insert(key.digest);
        continue;
      }
      size_t part = run.partitions == 0 ? 0 : PartOf(key, run.partitions) - 1;
      std::string names[2] = {one.name->word, two.name->word};
      const char* status = FateOf(key.digest, known, written);
      if (std::string_view(status) == "kept") {
        if (run.unique_names) {
          auto [base, mark] = SplitMark(names[0], '1');
          std::string taken = WrittenName(outputs[2 * part], known_names, base);
          std::string suffix = taken.substr(base.size());
          auto [base2, mark2] = SplitMark(names[1], '2');
          names[0] = base + suffix + mark;
          names[1] = base2 + suffix + mark2;
        }
        const Record* mates[2] = {&one, &two};
        for (size_t m = 0; m < 2; ++m) {
          const Record& record = *mates[m];
          std::string named = run.full_header ? HeaderWith(record.name->header, names[m]) : names[m];
          AppendRecord(outputs[2 * part + m].records, named, record, run.fastq_output);
        }
      }
      if (run.table)
        tables[part] += TableLine(labels[i], names[0], one.text.size() + two.text.size(), key, status, run.revcomp);
    }
    if (!failure.empty()) return result(failure);
  }
  return result("");
}

}  // namespace

std::string ModelKey(std::string_view text, bool revcomp) { return Hex(KeyOf(text, revcomp).digest); }

ModelResult ModelMerge(const std::vector<std::string>& inputs, const std::vector<std::string>& labels,
                       const ModelRun& run) {
  if (run.paired) return ModelMergePairs(inputs, labels, run);
  std::vector<Output> outputs(run.partitions == 0 ? 1 : run.partitions);
  if (run.table) {
    for (Output& out : outputs)
      out.table = run.revcomp ? "file\tid\tlength\tkey\tstatus\tstrand\n" : "file\tid\tlength\tkey\tstatus\n";
  }
  auto result = [&](std::string failure) {
    ModelResult r;
    for (Output& out : outputs) {
      r.outputs.push_back(out.records);
      if (run.table) r.tables.push_back(out.table);
    }
    r.failure = std::move(failure);
    return r;
  };

  Digests known, written;
  std::set<std::string> known_names;  // of the known files' records, in lower case, whatever their shard
  std::optional<Name> in_force;       // the known files' names are not used
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& label = labels[i];
    ParsedInput parsed = Parse(inputs[i]);
    if (run.fastq_output && i >= run.known && parsed.fasta) return result(FastaForFastqFailure(label));
    for (const Record& record : parsed.records) {
      if (i < run.known && record.name) known_names.insert(Folded(record.name->word));
      Key key = KeyOf(record.text, run.revcomp);
      if (run.shard_count > 1 && PartOf(key, run.shard_count) != run.shard_index) continue;
      if (i < run.known) {
        known.insert(key.digest);
        continue;
      }
      const std::optional<Name>& name = record.name ? record.name : in_force;
      if (!name && run.partitions > 0) return result(UnnamedFailure(label));
      std::string word = name ? name->word : "", header = name ? name->header : "";
      Output& out = outputs[run.partitions == 0 ? 0 : PartOf(key, run.partitions) - 1];
      const char* status = FateOf(key.digest, known, written);
      if (std::string_view(status) == "kept") {
        if (run.unique_names) word = WrittenName(out, known_names, word);
        AppendRecord(out.records, run.full_header ? HeaderWith(header, word) : word, record, run.fastq_output);
      }
      if (run.table) out.table += TableLine(label, word, record.text.size(), key, status, run.revcomp);
    }
    if (parsed.malformed_line) return result(FastqFailure(label, *parsed.malformed_line));
    if (parsed.refused_line) return result(RefusedFailure(label, *parsed.refused_line));
    if (i >= run.known && parsed.last_name) in_force = parsed.last_name;
  }
  return result("");
}
