#include "vemo.h"

#include <sys/stat.h>

#include <new>

#include "failure.h"
#include "fasta_parser.h"
#include "general.h"

namespace {

constexpr size_t kReadBlockSize = size_t{1} << 20;

// Refuses an output that is the same regular file as an input: opening it
// would empty the input before it is read. Devices, pipes and terminals are
// not compared (/dev/stdout may well be the same tty as an input).
void CheckOutputIsNoInput(const std::vector<std::string>& inputs, const std::string& output) {
  struct stat out;
  if (::stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return;
  for (const std::string& input : inputs) {
    struct stat in;
    if (::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
      Fail(msg::kOutputIsInput, output);
  }
}

void WriteRecord(OutputStream& out, std::string_view name, std::string_view text) {
  out.Write(">", 1);
  out.Write(name);
  out.Write("\n", 1);
  out.Write(text);
  out.Write("\n", 1);
}

void WriteNewRecords(const RecordBatch& batch, SeenSet& seen, int revcomp, OutputStream& out) {
  for (const RecordBatch::Record& record : batch.records) {
    if (DejaVuAddMd5(seen, batch.Text(record), revcomp) == 1)
      WriteRecord(out, batch.Name(record), batch.Text(record));
  }
}

void MergeInput(const std::string& path, FastaParser& parser, RecordBatch& batch,
                ByteBuffer& block, SeenSet& seen, int revcomp, OutputStream& out) {
  InputStream in = GetStreamIn(path);
  for (;;) {
    size_t got = in.Read(block.data(), block.capacity());
    if (got == 0) break;
    parser.Feed(block.data(), got, batch);
    WriteNewRecords(batch, seen, revcomp, out);
    parser.ContinueIn(batch, batch);
  }
  // A failed decompressor may have cut the last record short: check it
  // before that record is closed and written.
  in.Close();
  parser.EndInput(batch);
  WriteNewRecords(batch, seen, revcomp, out);
  parser.ContinueIn(batch, batch);
}

}  // namespace

int IsDejaVu(const SeenSet& set, const DejaVuEntry& key) { return set.contains(key) ? 1 : 0; }

int DejaVuAdd(SeenSet& set, const DejaVuEntry& key) {
  try {
    return set.insert(key).second ? 1 : 0;
  } catch (const std::bad_alloc&) {
    VemoError(1, "DejaVuAdd");
  }
}

int DejaVuAddMd5(SeenSet& set, std::string_view text, int revcomp) {
  return DejaVuAdd(set, RecordKey(text, revcomp));
}

void Vemo(const std::vector<std::string>& inputs, int revcomp, const std::string& output) {
  CheckOutputIsNoInput(inputs, output);
  OutputStream out = GetStreamOut(output);
  SeenSet seen;
  FastaParser parser;
  RecordBatch batch;
  ByteBuffer block;
  try {
    block.Reserve(kReadBlockSize);
    for (const std::string& path : inputs) MergeInput(path, parser, batch, block, seen, revcomp, out);
  } catch (const std::bad_alloc&) {
    VemoError(1, "Vemo");
  }
  out.Close();
}
