// The decision of each record's fate from its key, in input order: the
// sets of keys seen so far. Owned by the one thread that decides.
#pragma once

#include <cstddef>

#include "merge/batch.h"
#include "merge/key_set.h"
#include "merge/shard.h"

class KeyDecider {
 public:
  // Inputs before `known_inputs` are known files; only keys in `shard` count.
  KeyDecider(size_t known_inputs, Shard shard) : known_inputs_(known_inputs), shard_(shard) {}

  // Gives every record of the batch its status. Memory that runs out ends
  // the run after the records decided before (batch.decided tells).
  void Decide(KeyedBatch& batch);

 private:
  size_t known_inputs_;
  Shard shard_;
  KeySet seen_;
  KeySet known_;  // apart from seen_, so that known records can be told apart
};
