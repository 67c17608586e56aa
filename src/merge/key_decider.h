// The decision of each record's fate from its key, in input order: the
// sets of keys seen so far. Whether a record is kept depends only on the
// earlier records with the same key, so the keys are split into key ranges,
// each decided by its own KeyDecider (and thread) in input order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "merge/batch.h"
#include "merge/key_set.h"
#include "merge/shard.h"

// The key range, 0 to `count` - 1, of `key`: from bytes that neither the
// shard and partition rule (its first eight) nor a key set reads, so that
// the key ranges of a shard stay even and so do the tables of a key range.
size_t KeyRangeOf(const Digest& key, size_t count);

// Key range `index` of `count`.
struct KeyRange {
  size_t index = 0;
  size_t count = 1;  // the default holds every key
  bool Holds(const Digest& key) const { return KeyRangeOf(key, count) == index; }
};

// Groups the batch's records by the key range of their keys, `count`
// ranges, into batch.range_records and batch.range_starts. Memory that
// cannot be had throws std::bad_alloc and leaves no range any record.
void RouteToKeyRanges(KeyedBatch& batch, size_t count);

class KeyDecider {
 public:
  // Decides the keys of `range`. Inputs before `known_inputs` are known
  // files; only keys in `shard` count.
  KeyDecider(size_t known_inputs, Shard shard, KeyRange range)
      : known_inputs_(known_inputs), shard_(shard), range_(range) {}

  // Gives every record that RouteToKeyRanges gave its range its status
  // (batch.status must have room for all). Returns how many records, from
  // the first, were decided: fewer only when memory ran out, which throws
  // after that count is stored in `decided`.
  void Decide(KeyedBatch& batch, size_t& decided);

  // The bytes its sets of keys take.
  size_t Bytes() const { return seen_.Bytes() + known_.Bytes(); }

  // Lookups in flight, enough to cover the wait on memory.
  static constexpr size_t kKeysAhead = 16;

 private:
  // The loads a later decision of a key waits on: those its place in the
  // sets depends on, started when the key is found, and the rest, started
  // halfway to its turn.
  enum class Loads { kOnFinding, kHalfway };
  void PrefetchFor(KeySet::Place place, bool known_file, Loads loads) const;

  size_t known_inputs_;
  Shard shard_;
  KeyRange range_;
  KeySet seen_;
  KeySet known_;  // apart from seen_, so that known records can be told apart
};
