// Packed keys: what was packed in, over any number of packings, is found,
// and nothing else is, whatever buckets and fingerprints the keys share; and
// a key costs fewer bytes as the buckets imply more of its hash.
#include "merge/packed_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "test_support.h"

namespace {

bool Holds(const PackedKeys& packed, const Digest& key) { return packed.Contains(key, DigestHash()(key)); }

// Keys that share their hash (bytes 4 to 11), so one bucket holds them all
// under one fingerprint, and that differ in one bit of another byte.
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

// Keys whose hashes share their top five bytes: one bucket, and one group
// of buckets, of more keys than the group has fingerprints or a byte counts.
std::vector<Digest> Crowd(std::mt19937_64& random, size_t count) {
  std::vector<Digest> crowd;
  Digest first = RandomDigest(random);
  for (size_t i = 0; i < count; ++i) {
    Digest key = RandomDigest(random);
    std::memcpy(key.bytes.data() + 7, first.bytes.data() + 7, 5);
    crowd.push_back(key);
  }
  return crowd;
}

struct Packings {
  const char* name;
  std::vector<size_t> counts;  // the random keys of each packing in turn
  size_t crowd;                // and keys of one bucket in the first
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
    // The first packing brings keys of one crowded bucket, to be packed
    // again after it, and the last keys that differ only outside the hash.
    if (step == 0)
      for (const Digest& key : Crowd(random, GetParam().crowd)) added.push_back(key);
    if (step + 1 == counts.size())
      for (const Digest& twin : Twins(random)) added.push_back(twin);
    packed.Add(added);
    all.insert(all.end(), added.begin(), added.end());
    ASSERT_EQ(packed.Size(), all.size());
    for (const Digest& key : all) ASSERT_TRUE(Holds(packed, key));
  }
  for (int i = 0; i < 10000; ++i) ASSERT_FALSE(Holds(packed, RandomDigest(random)));
  // Neighbours of what it holds: one bit off inside the hash, and outside.
  std::vector<Digest> sorted = all;
  auto before = [](const Digest& a, const Digest& b) { return a.bytes < b.bytes; };
  std::sort(sorted.begin(), sorted.end(), before);
  for (size_t i = 0; i < all.size(); i += 7) {
    for (int byte : {0, 4, 5, 10, 11, 15}) {
      Digest near = all[i];
      near.bytes[byte] ^= 0x10;
      bool packed_in = std::binary_search(sorted.begin(), sorted.end(), near, before);
      ASSERT_EQ(Holds(packed, near), packed_in) << i << " " << byte;
    }
  }
}

// The keys are packed again at each step, from entries of 15, 14 or 13
// bytes, as the buckets pass 256 and 65,536.
INSTANTIATE_TEST_SUITE_P(Sizes, PackedKeysTest,
                         testing::Values(Packings{"OneKey", {1}, 0}, Packings{"OneByOne", {1, 1, 1, 1, 1}, 0},
                                         Packings{"NothingAddedBetween", {10, 0, 10}, 0},
                                         Packings{"Growing", {3, 100, 5000, 1250}, 0},
                                         Packings{"ManyEqual", {64, 64, 64, 64, 64, 64, 64, 64}, 0},
                                         Packings{"MoreThanAGroupHasFingerprints", {2000, 10}, 100},
                                         Packings{"MoreThanAByteCounts", {500, 2000}, 600},
                                         Packings{"PastBothWidths", {1000, 200000, 200000}, 300}),
                         [](const testing::TestParamInfo<Packings>& info) { return info.param.name; });

struct Cost {
  size_t keys;
  double most;  // bytes a key
};
void PrintTo(const Cost& cost, std::ostream* out) { *out << cost.keys << " keys"; }

class PackedKeysCostTest : public testing::TestWithParam<Cost> {};

// A key's entry leaves out its fingerprint and the hash's bytes its bucket
// implies: 15, 14 or 13 bytes, and some 1.8 for its group.
TEST_P(PackedKeysCostTest, CostsLessAsTheBucketsImplyMore) {
  std::mt19937_64 random(8);
  std::vector<Digest> keys;
  for (size_t i = 0; i < GetParam().keys; ++i) keys.push_back(RandomDigest(random));
  PackedKeys packed;
  packed.Add(keys);
  double per_key = static_cast<double>(packed.Bytes()) / static_cast<double>(keys.size());
  EXPECT_LT(per_key, GetParam().most);
  EXPECT_GT(per_key, GetParam().most - 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PackedKeysCostTest,
                         testing::Values(Cost{1000, 17}, Cost{100000, 16}, Cost{400000, 15}));

}  // namespace
