/*
 * Checks MD5 digests and the record keys that decide whether two sequences are duplicates. Known
 * digests come first, then a table of pairs judged with the reverse-complement flag off and on,
 * then seeded random texts. Pair verdicts come from inserting both keys into a fresh KeySet, so no
 * state passes between cases. For random texts, F and R build the two strands a byte at a time,
 * giving the expected values that CanonicalKey and the verdicts are held against.
 */
#include <gtest/gtest.h>

#include "hash/digest.h"

namespace {

TEST(DigestTest, MatchesPublishedMd5Values) {
  EXPECT_EQ(DigestText(Md5Digest("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(DigestText(Md5Digest("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(DigestText(Md5Digest("The quick brown fox jumps over the lazy dog")), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(DigestTest, EveryByteCounts) {
  // The explicit length keeps the bytes after the NUL. Built from the bare literal, the string
  // would stop at "AC" and the two digests below would be equal.
  std::string with_nul("AC\0GT", 5);
  EXPECT_NE(Md5Digest(with_nul), Md5Digest("AC"));
  EXPECT_NE(Md5Digest("ACGT"), Md5Digest("ACGT\r"));
}

}  // namespace

#include <random>

#include "merge/key_set.h"

namespace {

// Whether `second` is a duplicate once `first` has been written.
bool IsDuplicateAfter(const std::string& first, const std::string& second, bool revcomp) {
  // Insert returns true for a key not yet held, so a refused second insert means duplicate. The
  // set is new on each call, which is why the first insert must succeed.
  KeySet seen;
  EXPECT_TRUE(seen.Insert(RecordKey(first, revcomp)));
  return !seen.Insert(RecordKey(second, revcomp));
}

struct PairCase {
  const char* first;
  const char* second;
  bool duplicate_plain;
  bool duplicate_revcomp;
};

class PairTest : public testing::TestWithParam<PairCase> {};

TEST_P(PairTest, VerdictWithAndWithoutTheFlag) {
  const PairCase& c = GetParam();
  EXPECT_EQ(IsDuplicateAfter(c.first, c.second, false), c.duplicate_plain) << c.first << " then " << c.second;
  EXPECT_EQ(IsDuplicateAfter(c.first, c.second, true), c.duplicate_revcomp) << c.first << " then " << c.second;
}

// The plain verdict compares the bytes as they are, so "ACGT" and "acgt" differ. With the flag,
// "AACC" read backwards is "CCAA", whose complement is "GGTT", so those two match, while "CCAA"
// itself does not.
INSTANTIATE_TEST_SUITE_P(Pairs, PairTest,
                         testing::Values(PairCase{"ACGT", "ACGT", 1, 1},  // its own reverse complement
                                         PairCase{"ACGT", "acgt", 0, 1}, PairCase{"AACC", "GGTT", 0, 1},
                                         PairCase{"AACC", "aacc", 0, 1}, PairCase{"aacc", "GGTT", 0, 1},
                                         PairCase{"aacc", "ggtt", 0, 1},  // in any case and order
                                         PairCase{"GGTT", "aacc", 0, 1}, PairCase{"ggtt", "AaCc", 0, 1},
                                         PairCase{"ACGU", "ACGT", 0, 1},  // U reads as T
                                         PairCase{"aauu", "AATT", 0, 1}, PairCase{"RYKMBVDHSWN", "NWSDHBVKMRY", 0, 1},
                                         PairCase{"NNAC", "gtnn", 0, 1}, PairCase{"AAC-G", "C-GTT", 0, 1},
                                         PairCase{"ACGT*", "*ACGT", 0, 1},
                                         PairCase{"xAC", "GTx", 0, 1},  // other bytes are their own complement
                                         PairCase{"xAC", "GTX", 0, 0},  // and keep their case
                                         PairCase{"", "", 1, 1}, PairCase{"ACGT", "ACGA", 0, 0},
                                         PairCase{"AC", "ACG", 0, 0}, PairCase{"AACC", "CCAA", 0, 0}));

std::string F(const std::string& s) {
  std::string f;
  for (char c : s) f += ForwardBase(c);
  return f;
}

std::string R(const std::string& s) {
  std::string r;
  for (auto it = s.rbegin(); it != s.rend(); ++it) r += ComplementBase(*it);
  return r;
}

std::string RandomText(std::mt19937& random, size_t length, const std::string& letters) {
  std::string text;
  for (size_t i = 0; i < length; ++i) text += letters[random() % letters.size()];
  return text;
}

// Flips the case of about half the bytes by the ASCII distance of 32. The text must hold letters
// alone: a '-' (45) could turn into 'M' (77).
std::string RandomCase(std::mt19937& random, std::string text) {
  for (char& c : text)
    if (random() % 2) c = static_cast<char>(c >= 'a' ? c - 32 : c + 32);
  return text;
}

const std::string kTableLetters = "ACGTURYKMBVDHSWNacgturykmbvdhswn";

TEST(CanonicalKeyTest, ComplementTwiceGivesTheFoldedText) {
  std::mt19937 random(1);
  for (int round = 0; round < 500; ++round) {
    std::string s = RandomText(random, random() % 40, kTableLetters + "-*.0Xx \r");
    EXPECT_EQ(R(R(F(s))), F(s)) << s;
  }
}

TEST(CanonicalKeyTest, BothStrandsInAnyCaseAreOneMolecule) {
  std::mt19937 random(2);
  for (int round = 0; round < 2000; ++round) {
    std::string s = RandomText(random, 1 + random() % 30, kTableLetters);
    std::string other = RandomCase(random, R(s));
    EXPECT_EQ(IsDuplicateAfter(s, other, true), true) << s << " / " << other;
    EXPECT_EQ(IsDuplicateAfter(other, s, true), true) << other << " / " << s;
    // Without the flag the two match just when their bytes do. That can happen by chance, as "N"
    // is its own complement, so the expected value is computed, not fixed at false.
    EXPECT_EQ(IsDuplicateAfter(s, other, false), s == other) << s << " / " << other;
  }
}

TEST(CanonicalKeyTest, LongTextsAreDigestedWhole) {
  std::mt19937 random(3);
  for (size_t length : {size_t{16383}, size_t{16384}, size_t{50001}}) {
    std::string s = RandomText(random, length, kTableLetters);
    // Both strands must give one key, so the bytewise smaller of the two is digested. Swapping s
    // for R(s) swaps the candidates but leaves the minimum alone.
    std::string smaller = std::min(F(s), R(s));
    EXPECT_EQ(CanonicalKey(s), Md5Digest(smaller)) << length;
    EXPECT_EQ(CanonicalKey(R(s)), CanonicalKey(s)) << length;
  }
}

}  // namespace
