// The key set over its many tables: a set like any other, whose keys are
// spread over every table in shares that grow from the first to the last.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "merge/key_decider.h"
#include "merge/key_set.h"
#include "merge/shard.h"
#include "test_support.h"

namespace {

TEST(KeySetTest, HoldsEachKeyOnceWhateverItsTable) {
  std::mt19937_64 random(5);
  std::vector<Digest> keys;
  for (int i = 0; i < 20000; ++i) keys.push_back(RandomDigest(random));
  // Keys that differ only in the bits that choose the table, or only
  // outside them.
  for (int byte : {0, 7, 8, 14, 15}) {
    Digest twin = keys[0];
    twin.bytes[byte] ^= 0x80;
    keys.push_back(twin);
  }
  KeySet set;
  EXPECT_TRUE(set.Empty());
  for (const Digest& key : keys) ASSERT_TRUE(set.Insert(key));
  for (const Digest& key : keys) {
    ASSERT_TRUE(set.Contains(key));
    ASSERT_FALSE(set.Insert(key));
  }
  EXPECT_EQ(set.Size(), keys.size());
  EXPECT_FALSE(set.Empty());
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(set.Contains(RandomDigest(random)));
}

// A table packs its keys in when it is full and a new key comes: a
// key already in the table at that moment, or packed just before, is still
// seen, at every size the tables and the packed keys pass through.
TEST(KeySetTest, SeesEachKeyAgainRightAfterItAndAfterEveryPacking) {
  std::mt19937_64 random(17);
  std::vector<Digest> keys;
  for (int i = 0; i < 300000; ++i) keys.push_back(RandomDigest(random));
  KeySet set;
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(set.Insert(keys[i])) << i;
    ASSERT_FALSE(set.Insert(keys[i])) << i;
    ASSERT_FALSE(set.Insert(keys[i / 2])) << i;
    ASSERT_TRUE(set.Contains(keys[i / 3])) << i;
  }
  EXPECT_EQ(set.Size(), keys.size());
  for (const Digest& key : keys) ASSERT_FALSE(set.Insert(key));
  EXPECT_EQ(set.Size(), keys.size());
}

// The tables double and pack at sizes spread over every doubling of the set
// only if each gets keys, and each a larger share than the one before, up
// to about twice the first's.
TEST(KeySetTest, SpreadsKeysInGrowingShares) {
  std::mt19937_64 random(9);
  std::vector<size_t> counts(KeySet::kTables);
  const size_t total = 4000 * KeySet::kTables;
  for (size_t i = 0; i < total; ++i) ++counts[KeySet::TableOf(RandomDigest(random))];
  EXPECT_GT(*std::min_element(counts.begin(), counts.end()), 0U);
  double first = 0, last = 0;
  for (size_t i = 0; i < 8; ++i) {
    first += static_cast<double>(counts[i]);
    last += static_cast<double>(counts[KeySet::kTables - 8 + i]);
  }
  EXPECT_GT(last / first, 1.6);
  EXPECT_LT(last / first, 2.2);
}

// A share's packed keys cost some 16 bytes a key and its recent keys 21 to
// 27 depending on where their number falls between two doublings; the
// set's shares must make that even out at every size, not only on average
// over the sizes.
TEST(KeySetTest, CostsTheSameBytesAKeyAtEverySize) {
  std::mt19937_64 random(13);
  KeySet set;
  double least = 1e9, most = 0;
  for (int step = 0; step <= 16; ++step) {
    auto size = static_cast<size_t>(1e6 * std::exp2(step / 16.0));
    while (set.Size() < size) set.Insert(RandomDigest(random));
    double per_key = static_cast<double>(set.Bytes()) / static_cast<double>(size);
    least = std::min(least, per_key);
    most = std::max(most, per_key);
  }
  EXPECT_LT(most, 18.0);
  EXPECT_LT(most - least, 0.5);
}

// The deciders' key ranges share the work evenly only if they read bits of
// the key that neither a shard nor the tables of a set read: the keys of one
// shard spread evenly over the ranges, and each range's over every table.
TEST(KeySetTest, KeyRangesSplitAShardEvenlyAndUseEveryTable) {
  std::mt19937_64 random(11);
  const Shard shard{2, 4};
  for (size_t ranges : {2, 3, 5, 8}) {
    std::vector<size_t> per_range(ranges);
    std::vector<size_t> tables_of_range0(KeySet::kTables);
    size_t in_shard = 0;
    while (in_shard < 100000 * ranges) {
      Digest key = RandomDigest(random);
      if (!shard.Holds(key)) continue;
      ++in_shard;
      size_t range = KeyRangeOf(key, ranges);
      ASSERT_LT(range, ranges);
      ++per_range[range];
      if (range == 0) ++tables_of_range0[KeySet::TableOf(key)];
    }
    for (size_t count : per_range) {
      EXPECT_GT(count, 95000U) << ranges << " key ranges";
      EXPECT_LT(count, 105000U) << ranges << " key ranges";
    }
    // The smallest table's share of a key range is some 280 keys.
    EXPECT_GT(*std::min_element(tables_of_range0.begin(), tables_of_range0.end()), 100000 / KeySet::kTables / 2)
        << ranges << " key ranges";
  }
}

}  // namespace
