// A set of record keys: flat tables of the newest and packed buckets of the
// rest, some 19 bytes an entry, no allocation per entry.
#pragma once

#include <array>
#include <bit>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <utility>

#include "base/failure.h"
#include "base/prefetch.h"
#include "hash/digest.h"
#include "merge/packed_keys.h"

// A flat table of 16-byte keys keeps them in groups of 15 slots, in one
// buffer: the slots of every group, then every group's 16 bytes of
// metadata, 256 bytes a group in all.
constexpr size_t kGroupSlots = 15;
constexpr size_t kGroupBytes = (kGroupSlots + 1) * sizeof(Digest);

// Where a flat table's buffer is, noted by its allocator: the tables do
// not tell, and the set needs it to prefetch the group of slots a key will
// be looked up in.
struct TableArrays {
  const unsigned char* buffer = nullptr;
  size_t groups = 0;  // a power of two; 0 while nothing is allocated
};

template <class T>
struct NotingAllocator {
  using value_type = T;
  TableArrays* arrays;

  explicit NotingAllocator(TableArrays* a) : arrays(a) {}
  template <class U>
  NotingAllocator(const NotingAllocator<U>& other) : arrays(other.arrays) {}

  T* allocate(size_t n) {
    T* p = std::allocator<T>().allocate(n);
    arrays->buffer = reinterpret_cast<const unsigned char*>(p);
    arrays->groups = std::bit_floor(n * sizeof(T) / kGroupBytes);
    return p;
  }
  void deallocate(T* p, size_t n) {
    if (reinterpret_cast<const unsigned char*>(p) == arrays->buffer) *arrays = TableArrays{};
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const NotingAllocator<U>& other) const {
    return arrays == other.arrays;
  }
};

// Where a flat table looks first for a key of hash `hash`: a table of 2^k
// groups starts at the group the top k bits name. Null slots in an empty
// table.
struct TableGroup {
  const unsigned char* slots = nullptr;  // kGroupSlots of them
  const unsigned char* metadata = nullptr;
};
inline TableGroup GroupOf(const TableArrays& arrays, size_t hash) {
  if (arrays.groups < 2) return {};
  constexpr size_t kSlotsBytes = kGroupSlots * sizeof(Digest);
  size_t group = hash >> (64 - std::countr_zero(arrays.groups));
  // The table's last slot is left out: the metadata's sentinel stands for it.
  const unsigned char* metadata = arrays.buffer + arrays.groups * kSlotsBytes - sizeof(Digest);
  return {arrays.buffer + group * kSlotsBytes, metadata + group * sizeof(Digest)};
}

// One flat table doubles when it is 7/8 full, and is half full right after:
// from 19.5 to 39 bytes an entry, and 58 while the old and the new table
// both exist. So the keys are spread over many tables, in shares that grow
// from the first table to the last (key_set.cpp), and each table holds only
// the newest keys of its share: the others are packed (packed_keys.h), at
// 17 bytes a key. A table's keys are packed in when it is full and would
// double, once it holds a quarter of its share's packed keys: so at most
// about a third of the keys are in tables, each key is packed again three
// to five times in all, and the tables grow and pack at sizes spread evenly
// over every doubling of the whole, one at a time. The set costs about 18.5
// bytes an entry at every size.
class KeySet {
 public:
  KeySet() : tables_(TablesNotingInto(arrays_, std::make_index_sequence<kTables>())) {}
  KeySet(const KeySet&) = delete;  // the tables' allocators point into it
  KeySet& operator=(const KeySet&) = delete;

  bool Contains(const Digest& key) const {
    size_t index = TableOf(key);
    return packed_[index].Contains(key, DigestHash()(key)) || tables_[index].contains(key);
  }
  // Adds `key` unless present; true if it was added. Memory that cannot be
  // had ends the run with the "DejaVuAdd" memory message.
  bool Insert(const Digest& key) {
    size_t index = TableOf(key);
    if (packed_[index].Contains(key, DigestHash()(key))) return false;
    Table& table = tables_[index];
    try {
      if (table.size() == table.max_load() && table.size() > 0 &&
          table.size() >= packed_[index].Size() / kPackedShare) {
        if (table.contains(key)) return false;
        Pack(index);
      }
      bool added = table.insert(key).second;
      size_ += added;
      return added;
    } catch (const std::bad_alloc&) {
      FailOutOfMemory(MemoryPlace::kKeySets);
    }
  }
  // Starts loading the metadata and the first slots of the group a later
  // Contains or Insert of `key` looks in first, and the start of its packed
  // keys' bucket: on a set larger than the caches each lookup would
  // otherwise wait on memory in turn. PrefetchPacked, a while later, starts
  // loading that bucket's keys.
  void Prefetch(const Digest& key) const {
    size_t index = TableOf(key);
    size_t hash = DigestHash()(key);
    packed_[index].PrefetchStart(hash);
    TableGroup group = GroupOf(arrays_[index], hash);
    if (group.slots == nullptr) return;
    PrefetchLine(group.metadata);
    PrefetchLine(group.slots);
  }
  void PrefetchPacked(const Digest& key) const { packed_[TableOf(key)].PrefetchKeys(DigestHash()(key)); }

  bool Empty() const { return size_ == 0; }
  size_t Size() const { return size_; }
  // The bytes its tables and packed keys take.
  size_t Bytes() const {
    size_t bytes = 0;
    for (const TableArrays& arrays : arrays_) bytes += arrays.groups * kGroupBytes;
    for (const PackedKeys& packed : packed_) bytes += packed.Bytes();
    return bytes;
  }

  static constexpr size_t kTables = 256;
  // The table of a key, from the top bits of its last eight bytes: the
  // hash inside a table takes other bytes (DigestHash), and so do the
  // deciders' key ranges (KeyRangeOf).
  static size_t TableOf(const Digest& key) {
    uint64_t tail;
    std::memcpy(&tail, key.bytes.data() + 8, sizeof tail);
    return kRoutes[tail >> (64 - kRouteBits)];
  }

 private:
  static constexpr int kRouteBits = 16;
  using RouteTable = std::array<uint8_t, size_t{1} << kRouteBits>;
  static const RouteTable kRoutes;
  using Table = boost::unordered_flat_set<Digest, DigestHash, std::equal_to<Digest>, NotingAllocator<Digest>>;

  template <size_t... I>
  static std::array<Table, kTables> TablesNotingInto(std::array<TableArrays, kTables>& arrays,
                                                     std::index_sequence<I...>) {
    return {Table(NotingAllocator<Digest>(&arrays[I]))...};
  }

  // A full table packs its keys in once it holds at least one in this many
  // of its share's packed keys.
  static constexpr size_t kPackedShare = 4;

  void Pack(size_t index) {
    packed_[index].Add(tables_[index]);
    tables_[index] = Table(NotingAllocator<Digest>(&arrays_[index]));  // its memory freed
  }

  std::array<TableArrays, kTables> arrays_;
  std::array<Table, kTables> tables_;
  std::array<PackedKeys, kTables> packed_;
  size_t size_ = 0;
};
