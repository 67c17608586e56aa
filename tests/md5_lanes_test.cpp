#include "hash/md5_lanes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

struct PathCase {
  const char* name;
  Md5Path path;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

const PathCase kPaths[] = {{"Scalar", Md5Path::kScalar}, {"Avx2", Md5Path::kAvx2}, {"Avx512", Md5Path::kAvx512}};

std::string RandomBytes(std::mt19937& random, size_t length) {
  std::string text(length, '\0');
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

std::vector<std::string> RandomTexts(size_t count, size_t max_length, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> texts;
  for (size_t i = 0; i < count; ++i) texts.push_back(RandomBytes(random, random() % (max_length + 1)));
  return texts;
}

// Every length up to several blocks, in one call: the lanes finish and
// refill at different times.
std::vector<std::string> EveryLengthTo300() {
  std::mt19937 random(1);
  std::vector<std::string> texts;
  for (size_t n = 0; n <= 300; ++n) texts.push_back(RandomBytes(random, n));
  return texts;
}

// The lengths around the padding's edges: the length field fits after the
// rest up to 55 bytes, needs a second block from 56, and whole blocks end
// at 64 and 128.
std::vector<std::string> BlockEdges() {
  std::vector<std::string> texts;
  for (size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 121, 127, 128, 129, 183, 184, 191, 192})
    texts.push_back(std::string(n, 'A'));
  return texts;
}

// Texts of some KiB around the longest a lane takes, between short ones:
// the long ones go to OpenSSL, the rest to the lanes, each digest in its
// own place.
std::vector<std::string> KibibytesAmongShortOnes() {
  std::mt19937 random(2);
  std::vector<std::string> texts;
  for (size_t n : {1000, 2048, 4095, 4096, 4097, 10000, 100000}) {
    texts.push_back(RandomBytes(random, n));
    for (int i = 0; i < 5; ++i) texts.push_back(RandomBytes(random, 150));
  }
  return texts;
}

// One lane busy with a long text while the others go through many short ones.
std::vector<std::string> OneLongAmongManyShort() {
  std::mt19937 random(3);
  std::vector<std::string> texts{RandomBytes(random, 4000)};
  for (int i = 0; i < 200; ++i) texts.push_back(RandomBytes(random, 150));
  texts.push_back(RandomBytes(random, 3000));
  return texts;
}

// All 256 byte values, 0x80 and NUL among them, at every offset in a block.
std::vector<std::string> EveryByteValue() {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::vector<std::string> texts;
  for (size_t shift = 0; shift < 64; ++shift) texts.push_back(all.substr(shift) + all.substr(0, shift));
  texts.push_back(std::string(200, '\x80'));
  texts.push_back(std::string(200, '\0'));
  texts.push_back(std::string(200, '\xff'));
  return texts;
}

std::vector<std::string> NoText() { return {}; }
std::vector<std::string> OneText() { return RandomTexts(1, 300, 4); }
std::vector<std::string> SevenTexts() { return RandomTexts(7, 300, 5); }
std::vector<std::string> EightTexts() { return RandomTexts(8, 300, 6); }
std::vector<std::string> NineTexts() { return RandomTexts(9, 300, 7); }
std::vector<std::string> SixteenTexts() { return RandomTexts(16, 300, 8); }
std::vector<std::string> SeventeenTexts() { return RandomTexts(17, 300, 9); }
std::vector<std::string> ThousandTexts() { return RandomTexts(1000, 500, 10); }
std::vector<std::string> ThousandReads() { return std::vector<std::string>(1000, std::string(150, 'G')); }

struct TextsCase {
  const char* name;
  std::vector<std::string> (*make)();
};

void PrintTo(const TextsCase& c, std::ostream* os) { *os << c.name; }

const TextsCase kTexts[] = {
    {"EveryLengthTo300", EveryLengthTo300},
    {"BlockEdges", BlockEdges},
    {"KibibytesAmongShortOnes", KibibytesAmongShortOnes},
    {"OneLongAmongManyShort", OneLongAmongManyShort},
    {"EveryByteValue", EveryByteValue},
    {"NoText", NoText},
    {"OneText", OneText},
    {"SevenTexts", SevenTexts},
    {"EightTexts", EightTexts},
    {"NineTexts", NineTexts},
    {"SixteenTexts", SixteenTexts},
    {"SeventeenTexts", SeventeenTexts},
    {"ThousandTexts", ThousandTexts},
    {"ThousandReads", ThousandReads},
};

class Md5ManyTest : public testing::TestWithParam<std::tuple<PathCase, TextsCase>> {};

// OpenSSL's digest of every text, and nothing written past the last one.
TEST_P(Md5ManyTest, GivesOpenSslsDigests) {
  const auto& [path, make] = GetParam();
  if (!Md5PathAvailable(path.path)) GTEST_SKIP() << path.name << " is not available on this processor or build";
  std::vector<std::string> texts = make.make();
  std::vector<std::string_view> views(texts.begin(), texts.end());
  Digest fence;
  fence.bytes.fill(0xa5);
  std::vector<Digest> out(views.size() + 1, fence);
  Md5Many(path.path, views.data(), views.size(), out.data());
  for (size_t i = 0; i < views.size(); ++i)
    EXPECT_EQ(DigestText(out[i]), DigestText(Md5Digest(views[i])))
        << "text " << i << " of " << views[i].size() << " bytes";
  EXPECT_EQ(out.back(), fence);
}

INSTANTIATE_TEST_SUITE_P(Paths, Md5ManyTest, testing::Combine(testing::ValuesIn(kPaths), testing::ValuesIn(kTexts)),
                         [](const testing::TestParamInfo<Md5ManyTest::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

class Md5PathTest : public testing::TestWithParam<PathCase> {};

// RFC 1321's test suite, each text alone in a call: one lane busy, the rest idle.
TEST_P(Md5PathTest, MatchesPublishedValuesOneTextAtATime) {
  const PathCase& path = GetParam();
  if (!Md5PathAvailable(path.path)) GTEST_SKIP() << path.name << " is not available on this processor or build";
  const std::pair<std::string_view, const char*> kKnown[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, want] : kKnown) {
    Digest digest;
    Md5Many(path.path, &text, 1, &digest);
    EXPECT_EQ(DigestText(digest), want) << '"' << text << '"';
  }
}

// Every count of texts up to a few times the widest path's lanes, one call
// each: the lanes of every group fill, run dry and refill at each count,
// whatever the width of a vector and the number of its groups.
TEST_P(Md5PathTest, GivesOpenSslsDigestsForEveryCountOfTexts) {
  const PathCase& path = GetParam();
  if (!Md5PathAvailable(path.path)) GTEST_SKIP() << path.name << " is not available on this processor or build";
  for (size_t count = 0; count <= 200; ++count) {
    std::vector<std::string> texts = RandomTexts(count, 200, static_cast<unsigned>(100 + count));
    std::vector<std::string_view> views(texts.begin(), texts.end());
    std::vector<Digest> out(views.size());
    Md5Many(path.path, views.data(), views.size(), out.data());
    for (size_t i = 0; i < views.size(); ++i)
      ASSERT_EQ(DigestText(out[i]), DigestText(Md5Digest(views[i]))) << "text " << i << " of " << count;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Md5PathTest, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST(BestMd5PathTest, IsAvailableAndAgrees) {
  EXPECT_TRUE(Md5PathAvailable(BestMd5Path()));
  std::vector<std::string> texts = ThousandTexts();
  std::vector<std::string_view> views(texts.begin(), texts.end());
  std::vector<Digest> out(views.size());
  Md5Many(views.data(), views.size(), out.data());
  for (size_t i = 0; i < views.size(); ++i) EXPECT_EQ(out[i], Md5Digest(views[i])) << "text " << i;
}

}  // namespace
