// generate: writes one benchmark dataset into a folder, the same bytes on every run.
//
//   generate proteins|reads|genomes|fastq|pairs DIR [--scale F]
//
// Each distinct sequence is drawn from a generator seeded by its own number, so a duplicate is
// made by drawing that number again instead of keeping every sequence in memory. DIR/expected.txt
// gets the number of records a correct merge keeps, plain and with -revcomp (for pairs: as pairs
// and as single reads), so that the run script can check every output.
//
// Build: cmake -S . -B build/bench -DVEMO_BENCH=ON -DCMAKE_BUILD_TYPE=Release && cmake --build build/bench
//        (the program is build/bench/bench/generate)

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "generate: %s\n", what.c_str());
  std::exit(1);
}

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// splitmix64: cheap to seed per sequence, which mt19937_64 is not. The seed is mixed because
// neighbouring raw seeds would give the same stream shifted by one draw.
struct Rng {
  std::uint64_t s;
  explicit Rng(std::uint64_t seed) : s(mix(seed + 0x2545F4914F6CDD1DULL)) {}
  std::uint64_t next() { return mix(s += 0x9E3779B97F4A7C15ULL); }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // Box-Muller by hand: std::normal_distribution differs between standard libraries.
  double normal() {
    double u = 1.0 - uniform(), v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
  template <std::size_t N>
  const char* pick(const std::array<const char*, N>& a) {
    return a[below(N)];
  }
};

class Out {
 public:
  explicit Out(const std::string& path) : f_(std::fopen(path.c_str(), "wb")), path_(path) {
    if (!f_) fail("cannot create " + path);
    std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
  }
  ~Out() {
    if (std::ferror(f_) || std::fclose(f_) != 0) fail("cannot write " + path_);
  }
  void put(std::string_view s) { std::fwrite(s.data(), 1, s.size(), f_); }
  void header(const std::string& h) { put(">"), put(h), put("\n"); }
  void wrapped(std::string_view seq, std::size_t width) {
    for (std::size_t i = 0; i < seq.size(); i += width) put(seq.substr(i, width)), put("\n");
  }

 private:
  std::FILE* f_;
  std::string path_;
};

// A byte of randomness picks a letter from a table where each letter fills its share.
std::array<char, 256> letter_table(std::string_view letters, const std::vector<double>& weights) {
  std::array<char, 256> t{};
  double total = 0, acc = 0;
  for (double w : weights) total += w;
  std::size_t k = 0;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    acc += weights[i];
    for (auto end = static_cast<std::size_t>(std::lround(acc / total * 256)); k < end; ++k) t[k] = letters[i];
  }
  return t;
}

void fill(Rng& r, const std::array<char, 256>& table, std::string& s, std::size_t from) {
  for (std::size_t i = from; i < s.size();) {
    for (std::uint64_t x = r.next(), n = 0; n < 8 && i < s.size(); ++n, x >>= 8) s[i++] = table[x & 255];
  }
}

std::string reverse_complement(std::string_view s) {
  std::string r(s.rbegin(), s.rend());
  for (char& c : r) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : c;
  return r;
}

std::string base36(std::uint64_t v, int digits) {
  std::string s(digits, '0');
  for (int i = digits - 1; i >= 0; --i, v /= 36) s[i] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[v % 36];
  return s;
}

void write_expected(const std::string& dir, std::uint64_t plain, std::uint64_t revcomp) {
  Out(dir + "/expected.txt").put("plain " + std::to_string(plain) + "\nrevcomp " + std::to_string(revcomp) + "\n");
}

// UniProt's amino-acid composition, so that compressors see realistic text.
const auto amino = letter_table("ARNDCQEGHILKMFPSTWYV", {8.25, 5.53, 4.06, 5.45, 1.37, 3.93, 6.75, 7.07, 2.27, 5.96,
                                                         9.66, 5.84, 2.42, 3.86, 4.70, 6.56, 5.34, 1.08, 2.92, 6.87});

std::string protein(std::uint64_t id) {
  Rng r(id ^ 0x50524F54ULL);
  auto len = static_cast<std::size_t>(std::clamp(std::exp(std::log(350.0) + 0.55 * r.normal()), 30.0, 5000.0));
  std::string s(len, 'M');
  fill(r, amino, s, 1);
  return s;
}

std::string protein_header(Rng& r, std::uint64_t record) {
  static constexpr std::array<const char*, 8> what{"Putative", "Probable", "Uncharacterized", "Putative", "", "",
                                                   "",         ""};
  static constexpr std::array<const char*, 16> family{"serine/threonine-protein kinase",
                                                      "ABC transporter permease",
                                                      "DNA-directed RNA polymerase subunit beta",
                                                      "NADH dehydrogenase",
                                                      "zinc finger protein",
                                                      "50S ribosomal protein L7",
                                                      "ATP synthase subunit alpha",
                                                      "glutamate receptor",
                                                      "histone deacetylase",
                                                      "cytochrome P450",
                                                      "elongation factor Tu",
                                                      "two-component sensor histidine kinase",
                                                      "transcriptional regulator, LysR family",
                                                      "heat shock protein",
                                                      "glycosyltransferase",
                                                      "methyltransferase domain-containing protein"};
  static constexpr std::array<const char*, 8> species{"HUMAN|Homo sapiens|9606",
                                                      "MOUSE|Mus musculus|10090",
                                                      "ECOLI|Escherichia coli (strain K12)|83333",
                                                      "YEAST|Saccharomyces cerevisiae|559292",
                                                      "ARATH|Arabidopsis thaliana|3702",
                                                      "DROME|Drosophila melanogaster|7227",
                                                      "BACSU|Bacillus subtilis|224308",
                                                      "9BACT|uncultured bacterium|77133"};
  std::string sp = r.pick(species);
  auto bar1 = sp.find('|'), bar2 = sp.rfind('|');
  std::string gene;
  for (int i = 0; i < 3; ++i) gene += static_cast<char>('A' + r.below(26));
  gene += std::to_string(1 + r.below(20));
  // 2654435761 is prime, so multiplying by it permutes the 36^7 accessions: each record gets its own.
  std::string acc = "A0A" + base36(record * 2654435761ULL % 78364164096ULL, 7);
  std::string desc = r.pick(what);
  desc += desc.empty() ? "" : " ";
  desc += r.pick(family);
  if (!desc.empty()) desc[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(desc[0])));
  return std::string(r.below(10) == 0 ? "sp|" : "tr|") + acc + "|" + gene + "_" + sp.substr(0, bar1) + " " + desc +
         " OS=" + sp.substr(bar1 + 1, bar2 - bar1 - 1) + " OX=" + sp.substr(bar2 + 1) + " GN=" + gene +
         " PE=" + std::to_string(1 + r.below(5)) + " SV=" + std::to_string(1 + r.below(3));
}

// Three files, 30% of the records repeating a sequence met earlier in any of them.
void proteins(const std::string& dir, double scale) {
  auto n = std::max<std::uint64_t>(30, std::llround(2.4e6 * scale));
  Rng r(1);
  std::uint64_t distinct = 0;
  for (int file = 0; file < 3; ++file) {
    Out out(dir + "/prot" + std::to_string(file + 1) + ".fa");
    for (std::uint64_t rec = n * file / 3; rec < n * (file + 1) / 3; ++rec) {
      bool dup = distinct > 0 && r.uniform() < 0.3;
      out.header(protein_header(r, rec));
      out.wrapped(protein(dup ? r.below(distinct) : distinct++), 60);
    }
  }
  write_expected(dir, distinct, distinct);
}

const auto dna = letter_table("ACGT", {1, 1, 1, 1});

std::string read(std::uint64_t id) {
  Rng r(id ^ 0x52454144ULL);
  std::string s(150, 'N');
  fill(r, dna, s, 0);
  return s;
}

// Illumina-like qualities: mostly high, a few low, so that they look like a run's.
const auto quality = letter_table("#,:FFFF", {2, 5, 13, 20, 20, 20, 20});

std::string qualities(std::uint64_t record, std::size_t length) {
  Rng r(record ^ 0x5155414CULL);
  std::string q(length, 'F');
  fill(r, quality, q, 0);
  return q;
}

enum class Format { fasta, fastq };

void put_record(Out& out, Format format, std::string_view name, std::string_view seq, std::uint64_t record) {
  if (format == Format::fasta) {
    out.put(">"), out.put(name), out.put("\n"), out.put(seq), out.put("\n");
  } else {
    out.put("@"), out.put(name), out.put("\n"), out.put(seq), out.put("\n+\n"), out.put(qualities(record, seq.size())),
        out.put("\n");
  }
}

// 20% duplicates, one in four of them the other strand, so -revcomp has work to do. The FASTQ
// holds the same records as the FASTA, with qualities.
void reads(const std::string& dir, double scale, Format format) {
  auto n = std::max<std::uint64_t>(100, std::llround(1e7 * scale));
  Rng r(2);
  std::uint64_t distinct = 0, flipped = 0;
  std::vector<bool> has_flip;
  Out out(dir + (format == Format::fasta ? "/reads.fa" : "/reads.fq"));
  for (std::uint64_t rec = 0; rec < n; ++rec) {
    std::string name = "SRR9000001." + std::to_string(rec + 1);
    if (distinct == 0 || r.uniform() >= 0.2) {
      put_record(out, format, name, read(distinct++), rec), has_flip.push_back(false);
    } else if (r.below(4) == 0) {
      auto id = r.below(distinct);
      flipped += !has_flip[id];
      has_flip[id] = true;
      put_record(out, format, name, reverse_complement(read(id)), rec);
    } else {
      put_record(out, format, name, read(r.below(distinct)), rec);
    }
  }
  write_expected(dir, distinct + flipped, distinct);
}

// Pairs in two files, mate by mate: 15% repeat both mates of an earlier pair (a duplicate pair),
// 10% repeat one mate of an earlier pair with a new other mate (not a duplicate as a pair). Every
// new mate is a new sequence, so DIR/expected.txt can give both counts: `pairs`, the pairs a merge
// of pairs keeps, and `single`, the distinct sequences of the two files read as ordinary inputs.
void pairs(const std::string& dir, double scale) {
  auto n = std::max<std::uint64_t>(50, std::llround(5e6 * scale));
  Rng r(4);
  std::uint64_t sequences = 0, duplicate_pairs = 0;
  std::vector<std::array<std::uint64_t, 2>> made;  // each pair's two sequence numbers
  made.reserve(n);
  Out first(dir + "/R1.fq"), second(dir + "/R2.fq");
  for (std::uint64_t pair = 0; pair < n; ++pair) {
    double u = r.uniform();
    std::array<std::uint64_t, 2> mates{};
    if (pair > 0 && u < 0.15) {
      mates = made[r.below(pair)];
      ++duplicate_pairs;
    } else if (pair > 0 && u < 0.25) {
      auto earlier = made[r.below(pair)];
      auto kept_mate = r.below(2);
      mates[kept_mate] = earlier[kept_mate];
      mates[1 - kept_mate] = sequences++;
    } else {
      mates = {sequences, sequences + 1};
      sequences += 2;
    }
    made.push_back(mates);
    std::string name = "SRR9000002." + std::to_string(pair + 1);
    put_record(first, Format::fastq, name + " 1:N:0:1", read(mates[0]), 2 * pair);
    put_record(second, Format::fastq, name + " 2:N:0:1", read(mates[1]), 2 * pair + 1);
  }
  Out(dir + "/expected.txt")
      .put("pairs " + std::to_string(n - duplicate_pairs) + "\nsingle " + std::to_string(sequences) + "\n");
}

std::string genome(std::uint64_t id, double length_factor) {
  Rng r(id ^ 0x47454E4FULL);
  auto len = static_cast<std::size_t>((1e6 + r.uniform() * 4e6) * length_factor);
  double gc = 0.3 + 0.4 * r.uniform();
  std::string s(len, 'N');
  fill(r, letter_table("ACGT", {1 - gc, gc, gc, 1 - gc}), s, 0);
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A fixed pattern rather than chance, so that even the ten genomes of a smoke run hold every kind.
void genomes(const std::string& dir, double scale) {
  auto n = std::max<std::uint64_t>(10, std::llround(400 * scale));
  double length_factor = 400 * scale / static_cast<double>(n);
  enum Kind { fresh, copy, flip, lowercase, lowercase_flip };
  constexpr Kind pattern[10] = {fresh, fresh, fresh, copy, fresh, flip, fresh, lowercase, fresh, lowercase_flip};
  static constexpr std::array<const char*, 6> organism{"Escherichia coli",           "Klebsiella pneumoniae",
                                                       "Staphylococcus aureus",      "Pseudomonas aeruginosa",
                                                       "Mycobacterium tuberculosis", "Bacillus subtilis"};
  Rng r(3);
  std::uint64_t distinct = 0;
  std::vector<std::array<bool, 5>> seen_as;  // which kinds of copy each genome already has, for the plain count
  std::uint64_t plain = 0;
  Out out(dir + "/genomes.fa");
  for (std::uint64_t rec = 0; rec < n; ++rec) {
    Kind kind = pattern[rec % 10];
    std::uint64_t id = kind == fresh ? distinct++ : r.below(distinct);
    if (kind == fresh) seen_as.push_back({});
    Kind bytes = kind == copy ? fresh : kind;
    plain += !seen_as[id][bytes];
    seen_as[id][bytes] = true;
    std::string s = genome(id, length_factor);
    if (kind == flip || kind == lowercase_flip) s = reverse_complement(s);
    if (kind == lowercase || kind == lowercase_flip) s = lower(std::move(s));
    out.header("NZ_CP" + std::to_string(100000 + rec) + ".1 " + r.pick(organism) + " strain " +
               base36(r.below(1 << 20), 4) + " chromosome, complete genome");
    out.wrapped(s, 80);
  }
  write_expected(dir, plain, distinct);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--scale") == 0))
    fail("usage: generate proteins|reads|genomes|fastq|pairs DIR [--scale F]");
  std::string name = argv[1], dir = argv[2];
  double scale = argc == 5 ? std::atof(argv[4]) : 1.0;
  if (!(scale > 0)) fail("the scale must be a positive number");
  if (name == "proteins")
    proteins(dir, scale);
  else if (name == "reads")
    reads(dir, scale, Format::fasta);
  else if (name == "fastq")
    reads(dir, scale, Format::fastq);
  else if (name == "pairs")
    pairs(dir, scale);
  else if (name == "genomes")
    genomes(dir, scale);
  else
    fail("unknown dataset " + name);
}
