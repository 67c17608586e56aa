// A set of record keys: sixteen bytes an entry in one flat table, no
// allocation per entry.
#pragma once

#include <boost/unordered/unordered_flat_set.hpp>
#include <new>

#include "base/failure.h"
#include "fasta/digest.h"

class KeySet {
 public:
  bool Contains(const Digest& key) const { return set_.contains(key); }
  // Adds `key` unless present; true if it was added. Memory that cannot be
  // had ends the run with the "DejaVuAdd" memory message.
  bool Insert(const Digest& key) {
    try {
      return set_.insert(key).second;
    } catch (const std::bad_alloc&) {
      FailOutOfMemory("DejaVuAdd");
    }
  }
  bool Empty() const { return set_.empty(); }
  size_t Size() const { return set_.size(); }

 private:
  boost::unordered_flat_set<Digest, DigestHash> set_;
};
