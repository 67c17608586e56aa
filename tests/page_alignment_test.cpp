// Blocks are read to page boundaries and outputs written in whole pages from
// page-aligned memory, where the kernel copies fastest; the bytes themselves
// must come out exactly as they went in, whatever the sizes involved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/buffered_writer.h"
#include "base/pages.h"
#include "base/stop_signal.h"
#include "fasta/fasta_parser.h"
#include "hash/digest.h"
#include "io/bgzf_writer.h"
#include "io/file_descriptor.h"
#include "io/streams.h"
#include "merge/batch.h"
#include "merge/input_reader.h"
#include "merge/record_emitter.h"
#include "model/fakes.h"

namespace {

bool OnPage(const char* at) { return reinterpret_cast<uintptr_t>(at) % kPageBytes == 0; }

std::string Pattern(size_t length, size_t seed) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('A' + (i * 7 + seed) % 26);
  return bytes;
}

TEST(PageAlignmentTest, BlocksAreReadToAPageBoundaryBehindTheirRoom) {
  const std::string input = Pattern((size_t{5} << 20) + 123, 1);
  for (bool threaded : {false, true}) {
    StopSignal stop;
    InputReader reader(
        1, [&](size_t) { return std::make_unique<MemorySource>(input, size_t{0}); },
        threaded ? Threading::kOwnThread : Threading::kInline, size_t{1} << 20, size_t{64} << 10, stop);
    std::string read;
    while (InputBlock* block = reader.Next()) {
      if (block->kind == InputBlock::Kind::kBytes) {
        EXPECT_TRUE(OnPage(block->Data())) << "block at " << read.size();
        EXPECT_GE(block->start, size_t{64} << 10);
        read.append(block->Data(), block->Length());
      }
      reader.Release(block);
    }
    EXPECT_TRUE(read == input) << (threaded ? "own thread" : "inline");
  }
}

// A BGZF input's blocks, inflated ahead as much as the reader asks for at
// once, are handed over in their own memory, laid out as a block read from a
// file would be; those that do not fit what is asked when their turn comes
// are copied. Either way the bytes come out whole and in order, behind the
// room asked for.
TEST(PageAlignmentTest, BgzfBlocksAreHandedOverBehindTheirRoomOrCopied) {
  std::string input;
  for (size_t r = 0; input.size() < (size_t{6} << 20); ++r)
    input += ">r" + std::to_string(r) + "\n" + Pattern(50 + r % 400, r) + "\n";
  char path[] = "/tmp/page_alignment_XXXXXX.gz";
  FileDescriptor file(::mkstemps(path, 3));
  ASSERT_TRUE(file.IsOpen());
  {
    WorkerPool alone(0);
    BgzfWriter writer(file.Get(), alone);
    ASSERT_TRUE(writer.Write(input.data(), input.size()) && writer.Finish());
  }
  constexpr size_t k64K = size_t{64} << 10, k1M = size_t{1} << 20;
  struct Case {
    const char* title;
    int threads;
    std::vector<size_t> rooms, capacities;  // asked for in turn
    bool copied;                            // whether some blocks do not fit and are copied
  };
  const Case cases[] = {
      {"inline, blocks of 1 MiB", 1, {k64K}, {k1M}, false},
      {"threads, blocks of 1 MiB", 4, {k64K}, {k1M}, false},
      {"threads, blocks of 256 KiB", 4, {k64K}, {k1M / 4}, false},
      {"no room", 4, {0}, {k1M}, false},
      {"smaller blocks than the ones inflated ahead", 4, {k64K}, {k1M, 100 << 10}, true},
      {"more room than the blocks inflated ahead have", 4, {0, k64K, 2 * k64K}, {k1M}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    WorkerPool workers(c.threads <= 1 ? 0 : c.threads);
    std::unique_ptr<ByteSource> source = OpenInput(path, {&workers, c.threads});
    std::string read;
    size_t handed = 0, copied = 0;
    ByteBuffer buffer;
    for (size_t call = 0;; ++call) {
      size_t room = c.rooms[call % c.rooms.size()], capacity = c.capacities[call % c.capacities.size()];
      // With room enough already, a copy would not move the buffer.
      ReserveOnPageBehind(buffer, room, capacity);
      const char* before = buffer.data();
      size_t start = source->ReadBlock(buffer, room, capacity);
      if (buffer.size() == start) break;
      (buffer.data() != before ? handed : copied) += 1;
      EXPECT_GE(start, room) << "block " << call;
      EXPECT_TRUE(OnPage(buffer.data() + start)) << "block " << call;
      EXPECT_LE(buffer.size() - start, capacity) << "block " << call;
      read.append(buffer.data() + start, buffer.size() - start);
    }
    EXPECT_TRUE(read == input) << read.size() << " bytes of " << input.size();
    EXPECT_GT(handed, 0u);
    EXPECT_EQ(copied > 0, c.copied) << copied << " blocks copied";
  }
  ::unlink(path);
}

// Notes each buffer it is handed, and gives no memory back, as a sink that
// queues buffers may not.
class NotingSink : public ByteSink {
 public:
  struct Handed {
    uint64_t at;  // the output's offset of its first byte
    size_t length;
    bool on_page;
    bool buffer;  // handed as a buffer (the writer's own memory)
  };
  void Write(const char* bytes, size_t length) override { Note(bytes, length, false); }
  void WriteBuffer(ByteBuffer& buffer) override {
    Note(buffer.data(), buffer.size(), true);
    ByteBuffer taken = std::move(buffer);
  }
  void Close() override {}

  std::string text;
  std::vector<Handed> writes;

 private:
  void Note(const char* bytes, size_t length, bool buffer) {
    writes.push_back({text.size(), length, OnPage(bytes), buffer});
    text.append(bytes, length);
  }
};

TEST(PageAlignmentTest, OutputIsWrittenInWholePagesAndComesOutWhole) {
  constexpr size_t kFlush = 16 << 10;
  struct Case {
    const char* title;
    std::vector<size_t> units;  // appended in turn, each followed by a flush of whole pages once full
  };
  const Case cases[] = {
      {"short units", std::vector<size_t>(5000, 61)},
      {"units of a page", std::vector<size_t>(100, 4096)},
      {"units just under a flush", {kFlush - 1, kFlush - 1, kFlush - 1, 3}},
      {"texts written straight out between", {100, kFlush + 5, 700, 9000, 9000, 3 * kFlush + 1, 10, 20000, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    NotingSink sink;
    std::string expected;
    {
      BufferedWriter writer(sink, kFlush);
      for (size_t i = 0; i < c.units.size(); ++i) {
        std::string unit = Pattern(c.units[i], i);
        writer.Append(unit);
        expected += unit;
        if (writer.Full()) writer.FlushPages();
      }
      writer.Close();
    }
    EXPECT_TRUE(sink.text == expected);
    // Every buffer starts on a page; every one but the last ends on one of
    // the output's page boundaries, unless a text written straight out
    // follows it, which flushes everything first.
    const std::vector<NotingSink::Handed>& writes = sink.writes;
    for (size_t i = 0; i + 1 < writes.size(); ++i) {
      if (!writes[i].buffer) continue;
      EXPECT_TRUE(writes[i].on_page) << "write " << i;
      if (writes[i + 1].buffer) {
        EXPECT_EQ((writes[i].at + writes[i].length) % kPageBytes, 0u) << "write " << i;
      }
    }
  }
}

// With a cluster table, an output never keeps back bytes of records the
// table already lists: at every write of the table, each record it lists as
// kept is whole in the output.
TEST(PageAlignmentTest, TableNeverListsARecordItsOutputKeptBack) {
  struct Written {
    std::string output, table;
    size_t table_ahead = 0;  // writes of the table that listed a record not yet output
  } written;
  struct Sink : ByteSink {
    Sink(Written& into, bool table) : into(into), table(table) {}
    void Write(const char* bytes, size_t length) override {
      (table ? into.table : into.output).append(bytes, length);
      if (!table) return;
      auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
      if (lines(into.table) - 1 > lines(into.output) / 2) ++into.table_ahead;  // a header line; two lines a record
    }
    void Close() override {}
    Written& into;
    bool table;
  };
  Sink output(written, false), table(written, true);
  MergeSources sources;
  sources.labels = {"in.fa"};
  RecordEmitter emitter(sources, MergeSinks{{&output}, {&table}}, MergeOptions(), nullptr);
  // Records shorter than their table lines: a page kept back by the output
  // would hold more of them than one kept back by the table.
  for (int b = 0; b < 20; ++b) {
    std::string fasta;
    for (int r = 0; r < 2000; ++r) fasta += ">r" + std::to_string(b * 2000 + r) + "\n" + Pattern(1 + r % 20, r) + "\n";
    KeyedBatch batch;
    FastaParser parser;
    parser.Feed(fasta.data(), fasta.size(), batch.records);
    parser.EndInput(batch.records);
    for (const RecordBatch::Record& record : batch.records.records) {
      batch.keys.push_back(Md5Digest(batch.records.OwnName(record)));
      batch.status.push_back(RecordStatus::kKept);
    }
    batch.decided = batch.records.records.size();
    emitter.Emit(batch);
  }
  emitter.Close();
  EXPECT_EQ(std::count(written.output.begin(), written.output.end(), '>'), 40000);
  EXPECT_EQ(written.table_ahead, 0u);
}

}  // namespace
