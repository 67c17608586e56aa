// A set of record keys: sixteen bytes an entry in flat tables, no
// allocation per entry.
#pragma once

#include <array>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/failure.h"
#include "fasta/digest.h"

// One flat table doubles when it is 7/8 full, and is half full right after:
// from 19.5 to 39 bytes an entry, and 58 while the old and the new table
// both exist. So the keys are spread over many tables, in shares that grow
// by equal ratios from the first table to the last: the tables then double
// at sizes spread evenly over every doubling of the whole, one at a time,
// and the set costs about 28 bytes an entry at every size.
class KeySet {
 public:
  bool Contains(const Digest& key) const { return tables_[TableOf(key)].contains(key); }
  // Adds `key` unless present; true if it was added. Memory that cannot be
  // had ends the run with the "DejaVuAdd" memory message.
  bool Insert(const Digest& key) {
    try {
      bool added = tables_[TableOf(key)].insert(key).second;
      size_ += added;
      return added;
    } catch (const std::bad_alloc&) {
      FailOutOfMemory("DejaVuAdd");
    }
  }
  bool Empty() const { return size_ == 0; }
  size_t Size() const { return size_; }

  static constexpr size_t kTables = 64;
  // The table of a key, from the top bits of its last eight bytes: the
  // hash inside a table takes other bytes (DigestHash), and the deciders'
  // parts the low bits of these (DeciderPartOf).
  static size_t TableOf(const Digest& key) {
    uint64_t tail;
    std::memcpy(&tail, key.bytes.data() + 8, sizeof tail);
    return kRoutes[tail >> (64 - kRouteBits)];
  }

 private:
  static constexpr int kRouteBits = 12;
  using RouteTable = std::array<uint8_t, size_t{1} << kRouteBits>;
  static const RouteTable kRoutes;

  std::array<boost::unordered_flat_set<Digest, DigestHash>, kTables> tables_;
  size_t size_ = 0;
};
