// Inputs read ahead of their turn: a ReadAhead gives its source's bytes, in
// order, then its failure, whatever its budget and however it is read; and a
// run of many compressed inputs, whose next ones are read ahead, writes and
// fails as the run on one thread, which reads none ahead.
#include "merge/read_ahead.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "model/fakes.h"
#include "test_support.h"

namespace {

std::string SomeBytes(size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (char& byte : bytes) byte = static_cast<char>('A' + random() % 26);
  return bytes;
}

// Gives `bytes`, then fails the read after them, or its Close().
class FailingSource : public ByteSource {
 public:
  enum class Where { kRead, kClose };
  FailingSource(std::string bytes, Where where) : bytes_(std::move(bytes)), where_(where) {}
  size_t Read(char* buffer, size_t capacity) override {
    size_t n = std::min({capacity, bytes_.size() - position_, size_t{1000}});
    if (n == 0 && where_ == Where::kRead) throw VemoFailure("read failed\n", 1, "the reason");
    bytes_.copy(buffer, n, position_);
    position_ += n;
    return n;
  }
  void Close() override {
    if (where_ == Where::kClose) throw VemoFailure("close failed\n", 1, "the reason");
  }

 private:
  std::string bytes_;
  Where where_;
  size_t position_ = 0;
};

// Everything a reader takes from `source`: by ReadBlock() of `capacity`
// behind `room`, or by Read() when `capacity` is 0.
std::string ReadAll(ByteSource& source, size_t room, size_t capacity) {
  std::string got;
  ByteBuffer buffer;
  for (;;) {
    if (capacity == 0) {
      char small[7];
      size_t n = source.Read(small, sizeof small);
      if (n == 0) break;
      got.append(small, n);
      continue;
    }
    size_t start = source.ReadBlock(buffer, room, capacity);
    if (buffer.size() == start) break;
    got.append(buffer.data() + start, buffer.size() - start);
  }
  source.Close();
  return got;
}

struct AheadCase {
  size_t length, chunk;    // the source's bytes, and at most this many a read (0: any)
  size_t room, capacity;   // how the reader reads it, and the blocks read ahead
  size_t reader_capacity;  // 0: by Read()
  size_t budget;
};

TEST(ReadAheadTest, GivesItsSourcesBytesInOrderHoweverItIsRead) {
  const AheadCase cases[] = {
      {0, 0, 16, 64, 64, 1024},              // an empty input
      {100000, 0, 16, 4096, 4096, 1},        // a budget below one block: one block at a time
      {100000, 3, 16, 4096, 4096, 1 << 20},  // reads of a few bytes fill blocks in part
      {100000, 0, 64, 4096, 4096, 1 << 20},  // more room than the blocks read ahead: copied
      {100000, 0, 16, 4096, 1000, 1 << 20},  // smaller blocks than those read ahead: copied
      {100000, 0, 16, 4096, 0, 1 << 20},     // by Read(), 7 bytes at a time
      {3000000, 0, 16, 65536, 65536, 200000},
  };
  WorkerPool pool(2);
  StopSignal stop;
  for (const AheadCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes, reads of " + std::to_string(c.chunk) + ", budget " +
                 std::to_string(c.budget) + ", reader's blocks " + std::to_string(c.reader_capacity));
    std::string bytes = SomeBytes(c.length, static_cast<unsigned>(c.length + c.chunk));
    ReadAhead ahead(std::make_unique<MemorySource>(bytes, c.chunk), pool, stop, c.room, c.capacity, c.budget);
    // Either it has read ahead by its turn, or it reads in the caller's.
    if (c.length > 1000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < 3; ++i) ahead.Continue();
    EXPECT_EQ(ReadAll(ahead, 16, c.reader_capacity), bytes);
  }
}

TEST(ReadAheadTest, FailsAfterTheBytesBeforeItsFailure) {
  WorkerPool pool(2);
  StopSignal stop;
  std::string bytes = SomeBytes(50000, 1);
  for (auto where : {FailingSource::Where::kRead, FailingSource::Where::kClose}) {
    ReadAhead ahead(std::make_unique<FailingSource>(bytes, where), pool, stop, 16, 4096, 1 << 20);
    std::string got;
    ByteBuffer buffer;
    try {
      for (;;) {
        size_t start = ahead.ReadBlock(buffer, 16, 4096);
        if (buffer.size() == start) break;
        got.append(buffer.data() + start, buffer.size() - start);
      }
      EXPECT_EQ(where, FailingSource::Where::kClose) << "the read failure was not thrown";
      EXPECT_THROW(ahead.Close(), VemoFailure);
    } catch (const VemoFailure& failure) {
      EXPECT_EQ(where, FailingSource::Where::kRead);
      EXPECT_EQ(failure.message(), "read failed\n");
    }
    EXPECT_EQ(got, bytes);
  }
}

// Dropped at any point, read or not, it ends without waiting for more than
// the job under way.
TEST(ReadAheadTest, EndsWhereverItIsLeft) {
  WorkerPool pool(3);
  StopSignal stop;
  std::string bytes = SomeBytes(1 << 20, 2);
  for (size_t taken : {0, 1, 10}) {
    ReadAhead ahead(std::make_unique<MemorySource>(bytes, size_t{100}), pool, stop, 16, 4096, 1 << 16);
    ByteBuffer buffer;
    for (size_t i = 0; i < taken; ++i) ahead.ReadBlock(buffer, 16, 4096);
  }
}

class ReadAheadRunTest : public ProgramTest {
 protected:
  // Twelve inputs in every kind of compression, each with records of its
  // own and records of the others; `distinct` counts their sequences.
  std::vector<std::string> WriteInputs() {
    const char* kinds[][2] = {{".fa.gz", "gzip"}, {".fa.zst", "zstd"}, {".fa.bz2", "bzip2"}, {".fa.xz", "xz"}};
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
      std::string records;
      for (int r = 0; r < 3000; ++r) {
        int shared = (r * 7 + i) % 4000;  // some sequences in several inputs
        distinct.insert(shared);
        records += ">in" + std::to_string(i) + "_" + std::to_string(r) + "\n" + SomeBytes(40, shared) + "\n";
      }
      std::string name = "in" + std::to_string(i) + kinds[i % 4][0];
      WriteCompressed(name, kinds[i % 4][1], records);
      names.push_back(name);
    }
    return names;
  }
  std::set<int> distinct;
};

TEST_F(ReadAheadRunTest, ManyCompressedInputsWriteWhatOneThreadWrites) {
  std::vector<std::string> args = {"-o", "nr.fa", "--clusters", "t.tsv", "--stats", "s.json"};
  for (const std::string& name : WriteInputs()) args.push_back(name);
  // Each input's counts, up to the options (which hold the thread count).
  auto counts = [this] {
    std::string stats = Read("s.json");
    return stats.substr(0, stats.find("\"options\""));
  };
  RunResult r = RunThreads(args, {"nr.fa", "t.tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Records(Read("nr.fa")).size(), distinct.size());
  std::string eight_threads = counts();
  args.insert(args.begin(), {"--threads", "1"});
  ASSERT_EQ(Run(args).status, 0);
  EXPECT_EQ(counts(), eight_threads);
}

// An input that fails, read ahead, shows its failure in its turn, after the
// records of the inputs before it, with the message it gives on one thread.
TEST_F(ReadAheadRunTest, AFailureShowsInItsTurn) {
  std::vector<std::string> names = WriteInputs();
  for (const char* broken : {"in5.fa.zst", "in8.fa.gz"}) {
    SCOPED_TRACE(broken);
    std::string bytes = Read(broken);
    Write(broken, bytes.substr(0, bytes.size() / 2));  // cut short
    std::vector<std::string> args = {"-o", "nr.fa"};
    args.insert(args.end(), names.begin(), names.end());
    RunResult r = RunThreads(args, {"nr.fa"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string(">") + broken + "<"), std::string::npos) << r.err;
    Write(broken, bytes);
  }
}

}  // namespace
