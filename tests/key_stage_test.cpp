// The key stage: each record's key and strand as RecordKey gives them, short
// texts hashed in lanes and long ones alone; and when memory runs out, every
// record left in the batch still has its key, since the decider reads one
// key per record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "hash/md5_lanes.h"
#include "merge/key_stage.h"

namespace {

// Allocations through operator new of at least this many bytes fail. Only
// this test's thread allocates while it is lowered.
size_t fail_from = SIZE_MAX;

}  // namespace

// GCC takes the free() in these replacements for a mismatch wherever it
// inlines them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  if (size >= fail_from) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

std::string StrandName(const testing::TestParamInfo<bool>& info) { return info.param ? "Revcomp" : "Plain"; }

void ExpectRecordKeys(const KeyedBatch& batch, bool revcomp) {
  ASSERT_LE(batch.records.records.size(), batch.keys.size());
  ASSERT_LE(batch.records.records.size(), batch.reverse.size());
  for (size_t i = 0; i < batch.records.records.size(); ++i) {
    std::string_view text = batch.records.Text(batch.records.records[i]);
    bool reverse;
    EXPECT_EQ(batch.keys[i], RecordKey(text, revcomp, &reverse)) << "record " << i << " of " << text.size();
    EXPECT_EQ(batch.reverse[i], reverse) << "record " << i << " of " << text.size();
  }
}

class KeyStageTest : public testing::TestWithParam<bool> {};

// Texts on either side of the longest a lane takes, in both cases and with
// other bytes, split over lines, between short ones.
TEST_P(KeyStageTest, KeysAreRecordKeys) {
  bool revcomp = GetParam();
  std::mt19937 random(7);
  const std::string letters = "ACGTacgtNU-x";
  std::string fasta;
  size_t records = 0;
  for (size_t length : {size_t{0}, size_t{150}, kMd5LaneMaxLength - 1, kMd5LaneMaxLength, kMd5LaneMaxLength + 1,
                        3 * kMd5LaneMaxLength, size_t{1}, size_t{350}}) {
    for (int copy = 0; copy < 3; ++copy) {
      fasta += ">r" + std::to_string(records++) + "\n";
      for (size_t k = 0; k < length; ++k) {
        fasta += letters[random() % letters.size()];
        if (k % 60 == 59) fasta += '\n';
      }
      fasta += '\n';
    }
  }
  KeyedBatch batch;
  batch.raw.Append(fasta);
  ParseAndKey(batch, MergeOptions{.revcomp = revcomp}, "in.fa");
  ASSERT_FALSE(batch.failure);
  ASSERT_EQ(batch.records.records.size(), records);
  ExpectRecordKeys(batch, revcomp);
}

INSTANTIATE_TEST_SUITE_P(Strands, KeyStageTest, testing::Bool(), StrandName);

std::string Fasta(int records) {
  std::string fasta;
  for (int i = 0; i < records; ++i) fasta += ">r" + std::to_string(i) + "\nACGTTG" + std::to_string(i % 7) + "\n";
  return fasta;
}

// Keys the batch as the pipeline does: a failure thrown is the batch's.
void Key(KeyedBatch& batch, bool revcomp) {
  try {
    ParseAndKey(batch, MergeOptions{.revcomp = revcomp}, "in.fa");
  } catch (const std::bad_alloc&) {
    batch.failure = MemoryFailure(MemoryPlace::kSequences);
  }
}

class KeyStageMemoryTest : public testing::TestWithParam<bool> {};

// A recycled batch that held 1000 records has room for 1024 of them but
// keys for 1000: with 1020 records, the parse fits and the keys fail.
TEST_P(KeyStageMemoryTest, EveryRecordLeftHasItsKey) {
  bool revcomp = GetParam();
  KeyedBatch batch;
  batch.raw.Append(Fasta(1000));
  Key(batch, revcomp);
  ASSERT_FALSE(batch.failure);
  batch.Recycle();

  batch.raw.Append(Fasta(1020));
  fail_from = 4096;
  Key(batch, revcomp);
  fail_from = SIZE_MAX;
  ASSERT_TRUE(batch.failure);
  EXPECT_EQ(batch.failure->message(), MemoryFailure(MemoryPlace::kSequences).message());
  ExpectRecordKeys(batch, revcomp);
}

INSTANTIATE_TEST_SUITE_P(Strands, KeyStageMemoryTest, testing::Bool(), StrandName);

}  // namespace
