// One of `count` disjoint parts of the key space. The rule is part of the
// output format, so other tools can reproduce it: a key's part is its first
// eight bytes read as a little-endian number, modulo `count`, plus one.
#pragma once

#include <cstdint>

#include "hash/digest.h"

// The part, from 1 to `count`, that holds `key`.
uint32_t PartOf(const Digest& key, uint32_t count);

struct Shard {
  uint32_t index = 1;
  uint32_t count = 1;  // the default holds every key
  bool Holds(const Digest& key) const { return count == 1 || PartOf(key, count) == index; }
};
