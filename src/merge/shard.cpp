/*
 * Turns a key into its shard number, whatever the host's byte order.
 */
#include "merge/shard.h"

uint32_t ShardOf(const Digest& key, uint32_t count) {
  uint64_t head = 0;
  for (int i = 7; i >= 0; --i) head = head << 8 | key.bytes[i];
  // `count` must not be zero; head 10 of 4 gives 3.
  return static_cast<uint32_t>(head % count) + 1;
}
