// The deciders: each key range's records handed to it once, in input order,
// and the statuses the same whatever the number of key ranges.
#include "merge/key_decider.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "test_support.h"

namespace {

class KeyRangeCountTest : public testing::TestWithParam<size_t> {};

TEST_P(KeyRangeCountTest, RoutesEveryRecordOnceToItsRangeInOrder) {
  const size_t ranges = GetParam();
  std::mt19937_64 random(21);
  KeyedBatch batch;
  for (int i = 0; i < 5000; ++i) batch.keys.push_back(RandomDigest(random));
  RouteToKeyRanges(batch, ranges);
  // Range r owns range_records from range_starts[r] up to, not including, range_starts[r + 1],
  // hence one more start than ranges. An ASSERT, because the loops below index by it.
  ASSERT_EQ(batch.range_starts.size(), ranges + 1);
  EXPECT_EQ(batch.range_starts.front(), 0U);
  EXPECT_EQ(batch.range_starts.back(), batch.keys.size());
  std::vector<int> seen(batch.keys.size());
  for (size_t range = 0; range < ranges; ++range) {
    for (uint32_t at = batch.range_starts[range]; at < batch.range_starts[range + 1]; ++at) {
      uint32_t record = batch.range_records[at];
      ASSERT_LT(record, batch.keys.size());
      ++seen[record];
      EXPECT_EQ(KeyRangeOf(batch.keys[record], ranges), range) << record;
      // The first record of a range has no predecessor to compare with. Strictly rising numbers
      // mean input order within the range.
      if (at > batch.range_starts[range]) {
        EXPECT_LT(batch.range_records[at - 1], record);
      }
    }
  }
  for (int times : seen) ASSERT_EQ(times, 1);
}

// Batches of keys that repeat within a batch and across batches, decided
// range by range, against a set of the keys seen so far.
TEST_P(KeyRangeCountTest, DecidesAsOneSetWouldWhateverTheRanges) {
  const size_t ranges = GetParam();
  std::mt19937_64 random(22);
  std::vector<Digest> distinct;
  for (int i = 0; i < 3000; ++i) distinct.push_back(RandomDigest(random));
  // The deciders outlive the rounds, since each must remember the keys its range met in earlier
  // batches.
  std::vector<std::unique_ptr<KeyDecider>> deciders;
  for (size_t range = 0; range < ranges; ++range)
    deciders.push_back(std::make_unique<KeyDecider>(0, Shard{}, KeyRange{.index = range, .count = ranges}));
  std::set<std::array<unsigned char, 16>> model;
  for (int round = 0; round < 4; ++round) {
    KeyedBatch batch;
    // Four rounds draw 8000 keys from 3000, so at least 5000 of them are repeats.
    for (int i = 0; i < 2000; ++i) batch.keys.push_back(distinct[random() % distinct.size()]);
    // Filled with a status that no record here should end with, so one that every decider passed
    // over fails the check below.
    batch.status.assign(batch.keys.size(), RecordStatus::kOtherShard);
    RouteToKeyRanges(batch, ranges);
    for (size_t range = 0; range < ranges; ++range) {
      size_t decided = 0;
      deciders[range]->Decide(batch, decided);
      // Each decider brings the count to the whole batch's size, not just to its own range's
      // share.
      EXPECT_EQ(decided, batch.keys.size());
    }
    for (size_t i = 0; i < batch.keys.size(); ++i) {
      // insert reports true only for a key's first appearance, and walking the batch in input
      // order makes that the record to keep.
      bool first = model.insert(batch.keys[i].bytes).second;
      ASSERT_EQ(batch.status[i], first ? RecordStatus::kKept : RecordStatus::kDuplicate) << round << " " << i;
    }
  }
}

// Records of another shard are left as they are given, whatever their range.
TEST_P(KeyRangeCountTest, LeavesOtherShardsAlone) {
  const size_t ranges = GetParam();
  const Shard shard{.index = 2, .count = 3};
  std::mt19937_64 random(23);
  KeyedBatch batch;
  for (int i = 0; i < 3000; ++i) batch.keys.push_back(RandomDigest(random));
  // Decide does not write this status for a foreign record; it stays only because it was set
  // beforehand.
  batch.status.assign(batch.keys.size(), RecordStatus::kOtherShard);
  RouteToKeyRanges(batch, ranges);
  for (size_t range = 0; range < ranges; ++range) {
    KeyDecider decider(0, shard, KeyRange{.index = range, .count = ranges});
    size_t decided = 0;
    decider.Decide(batch, decided);
  }
  // The random 16-byte keys are in practice all distinct, so every record the shard holds is
  // expected to be kept.
  for (size_t i = 0; i < batch.keys.size(); ++i)
    EXPECT_EQ(batch.status[i], shard.Holds(batch.keys[i]) ? RecordStatus::kKept : RecordStatus::kOtherShard) << i;
}

// One range is the undivided case, and 3 covers a count that is not a power of two.
INSTANTIATE_TEST_SUITE_P(Ranges, KeyRangeCountTest, testing::Values(1, 2, 3, 8));

}  // namespace
