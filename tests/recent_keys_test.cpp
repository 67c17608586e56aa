// Recent keys: every key added is found through its fingerprint, over any
// growth of the index, whatever lines and fingerprints the keys share, and
// no other is.
#include "merge/recent_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "test_support.h"

namespace {

// Adds a key not there, making room first as the key set does.
void Add(RecentKeys& recent, const Digest& key) {
  uint64_t hash = DigestHash()(key);
  RecentKeys::Probe probe = recent.Find(key, hash);
  ASSERT_FALSE(probe.found);
  if (recent.Full()) {
    recent.Reserve(2 * recent.Capacity());
    probe = recent.Find(key, hash);
  }
  recent.Add(key, hash, probe);
}

bool Holds(const RecentKeys& recent, const Digest& key) { return recent.Contains(key, DigestHash()(key)); }

// Keys whose hashes (bytes 4 to 11) share their top bytes, so that they all
// start in one line, the last one when `last` (they go on in the first),
// and some their lowest bytes too, the fingerprint.
std::vector<Digest> OneLine(std::mt19937_64& random, bool last, size_t count) {
  std::vector<Digest> keys;
  for (size_t i = 0; i < count; ++i) {
    Digest key = RandomDigest(random);
    std::memset(key.bytes.data() + 8, last ? 0xFF : 0x00, 4);
    if (i % 2 == 1) std::memcpy(key.bytes.data() + 4, keys.front().bytes.data() + 4, 4);
    keys.push_back(key);
  }
  return keys;
}

struct Growth {
  const char* name;
  size_t first_room;
  size_t random_keys;
  size_t crowd;  // keys starting in one line
  bool last_line;
};
void PrintTo(const Growth& growth, std::ostream* out) { *out << growth.name; }

class RecentKeysTest : public testing::TestWithParam<Growth> {};

TEST_P(RecentKeysTest, FindsEveryKeyAddedAndNoOther) {
  const Growth& growth = GetParam();
  std::mt19937_64 random(31);
  RecentKeys recent;
  EXPECT_TRUE(recent.Full());
  EXPECT_FALSE(Holds(recent, RandomDigest(random)));
  recent.Reserve(growth.first_room);
  std::vector<Digest> keys = OneLine(random, growth.last_line, growth.crowd);
  for (size_t i = 0; i < growth.random_keys; ++i) keys.push_back(RandomDigest(random));
  for (size_t i = 0; i < keys.size(); ++i) {
    Add(recent, keys[i]);
    ASSERT_TRUE(Holds(recent, keys[i])) << i;
    ASSERT_TRUE(Holds(recent, keys[i / 2])) << i;
  }
  EXPECT_EQ(recent.Size(), keys.size());
  ASSERT_EQ(recent.Keys().size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(Holds(recent, keys[i]));
    ASSERT_EQ(recent.Keys()[i], keys[i]);  // in the order they came
  }
  for (int i = 0; i < 10000; ++i) ASSERT_FALSE(Holds(recent, RandomDigest(random)));
  for (const Digest& key : keys) {
    Digest near = key;
    near.bytes[0] ^= 1;  // the fingerprint and the line the same
    ASSERT_FALSE(Holds(recent, near));
  }
  recent.Clear();
  EXPECT_EQ(recent.Size(), 0U);
  EXPECT_FALSE(Holds(recent, keys[0]));
}

INSTANTIATE_TEST_SUITE_P(Keys, RecentKeysTest,
                         testing::Values(Growth{"FromOneLine", 1, 5000, 0, false},
                                         Growth{"RoomAtOnce", 20000, 5000, 0, false},
                                         Growth{"CrowdedLine", 1, 2000, 100, false},
                                         Growth{"CrowdedLastLineWrapsAround", 100, 0, 60, true},
                                         Growth{"Many", 1, 300000, 40, true}),
                         [](const testing::TestParamInfo<Growth>& info) { return info.param.name; });

}  // namespace
