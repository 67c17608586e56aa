// Packed keys: what was packed in, over any number of packings, is found,
// and nothing else is, whatever buckets the keys share.
#include "merge/packed_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "test_support.h"

namespace {

bool Holds(const PackedKeys& packed, const Digest& key) { return packed.Contains(key, DigestHash()(key)); }

// Keys that share their hash (bytes 4 to 11), so one bucket holds them all,
// and that differ in one bit of another byte.
std::vector<Digest> Twins(std::mt19937_64& random) {
  std::vector<Digest> twins;
  Digest first = RandomDigest(random);
  for (int byte : {0, 3, 12, 15}) {
    for (int bit = 0; bit < 8; ++bit) {
      Digest twin = first;
      twin.bytes[byte] ^= static_cast<unsigned char>(1 << bit);
      twins.push_back(twin);
    }
  }
  twins.push_back(first);
  return twins;
}

struct Packings {
  const char* name;
  std::vector<size_t> counts;  // the keys of each packing in turn
};
void PrintTo(const Packings& packings, std::ostream* out) { *out << packings.name; }

class PackedKeysTest : public testing::TestWithParam<Packings> {};

TEST_P(PackedKeysTest, FindsEveryKeyPackedInAndNoOther) {
  std::mt19937_64 random(7);
  PackedKeys packed;
  EXPECT_FALSE(Holds(packed, RandomDigest(random)));
  std::vector<Digest> all;
  const std::vector<size_t>& counts = GetParam().counts;
  for (size_t step = 0; step < counts.size(); ++step) {
    std::vector<Digest> added;
    for (size_t i = 0; i < counts[step]; ++i) added.push_back(RandomDigest(random));
    // The last packing brings keys that fall in one bucket, among others.
    if (step + 1 == counts.size())
      for (const Digest& twin : Twins(random)) added.push_back(twin);
    packed.Add(added);
    all.insert(all.end(), added.begin(), added.end());
    ASSERT_EQ(packed.Size(), all.size());
    for (const Digest& key : all) ASSERT_TRUE(Holds(packed, key));
  }
  EXPECT_EQ(packed.Bytes(), all.size() * 16 + (all.size() / 4 + 2) * 4);
  for (int i = 0; i < 10000; ++i) ASSERT_FALSE(Holds(packed, RandomDigest(random)));
  // Neighbours of what it holds: one bit off inside the hash, and outside.
  for (size_t i = 0; i < all.size(); i += 7) {
    for (int byte : {0, 4, 11, 15}) {
      Digest near = all[i];
      near.bytes[byte] ^= 0x10;
      bool packed_in = std::find(all.begin(), all.end(), near) != all.end();
      ASSERT_EQ(Holds(packed, near), packed_in);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PackedKeysTest,
                         testing::Values(Packings{"OneKey", {1}}, Packings{"OneByOne", {1, 1, 1, 1, 1}},
                                         Packings{"NothingAddedBetween", {10, 0, 10}},
                                         Packings{"Growing", {3, 100, 5000, 1250}},
                                         Packings{"ManyEqual", {64, 64, 64, 64, 64, 64, 64, 64}}),
                         [](const testing::TestParamInfo<Packings>& info) { return info.param.name; });

}  // namespace
