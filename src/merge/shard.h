// One of `count` disjoint shards of the key space; the partitions of a run
// follow the same rule. The rule belongs to the output format, so other
// tools can reproduce it: a key's shard is its first eight bytes read as a
// little-endian number, modulo `count`, plus one.
#pragma once

#include <cstdint>

#include "hash/digest.h"

// The shard, from 1 to `count`, that holds `key`.
uint32_t ShardOf(const Digest& key, uint32_t count);

struct Shard {
  uint32_t index = 1;
  uint32_t count = 1;  // the default holds every key
  bool Holds(const Digest& key) const { return count == 1 || ShardOf(key, count) == index; }
};
