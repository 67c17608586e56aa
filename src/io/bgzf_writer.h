// gzip written in this process as BGZF: members of at most 64 KiB, each
// giving its size in a 'BC' extra subfield, compressed with libdeflate on a
// few threads and written in order, then the standard empty end block. Any
// gzip reader reads it whole; BGZF readers (samtools faidx, bgzip -@) also
// seek in it and inflate its blocks in parallel.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "base/byte_buffer.h"
#include "base/worker_pool.h"

struct libdeflate_compressor;

// The input of a whole block, what bgzip takes, so that even incompressible
// data fits a block of 64 KiB once stored; the largest block.
inline constexpr size_t kBgzfBlockInput = 0xff00;
inline constexpr size_t kBgzfMaxBlock = size_t{1} << 16;
// A block's header, up to and with its 'BC' subfield, and its trailer.
inline constexpr size_t kBgzfHeaderBytes = 18;
inline constexpr size_t kBgzfTrailerBytes = 8;
// The empty block that ends every BGZF file.
inline constexpr size_t kBgzfEndBlockBytes = 28;
extern const unsigned char kBgzfEndBlock[kBgzfEndBlockBytes];

// Compresses `length` bytes (at most kBgzfBlockInput) into one whole block
// at `out`, which has room for kBgzfMaxBlock; returns the block's size.
size_t CompressBgzfBlock(libdeflate_compressor* compressor, const char* in, size_t length, unsigned char* out);
// The size of the block whose header `header` holds (kBgzfHeaderBytes).
size_t BgzfBlockSize(const unsigned char* header);

class BgzfWriter {
 public:
  // Writes to `fd`, which it does not own, compressing on the threads of
  // `pool`, which must outlive it; its blocks under way take the pool's
  // slots, which every writer of a run shares. Throws the memory failure
  // when it cannot have its compressors.
  BgzfWriter(int fd, WorkerPool& pool);
  ~BgzfWriter();
  BgzfWriter(const BgzfWriter&) = delete;
  BgzfWriter& operator=(const BgzfWriter&) = delete;

  // False on a write error (Error() tells which); every later call fails
  // too.
  bool Write(const char* bytes, size_t length);
  // Compresses and writes out everything given so far, ending a block there.
  bool Flush();
  // Writes out everything and the end block. Once only.
  bool Finish();
  // Writes nothing more, not even the end block: the file is cut and ended
  // elsewhere (bgzf_file.h).
  void Stop();
  bool Finished() const { return finished_; }
  // The errno of the write that failed.
  int Error() const { return error_; }
  // The bytes given whose blocks are whole in the file, and those blocks'
  // size: where the file can be cut and still hold whole blocks.
  uint64_t WrittenInput() const { return written_input_; }
  uint64_t WrittenOutput() const { return written_output_; }

 private:
  class BlockJob;

  void StartFilled();
  bool WriteOldest();
  std::unique_ptr<BlockJob> TakeSpareJob();

  int fd_;
  bool failed_ = false;
  bool finished_ = false;
  int error_ = 0;
  uint64_t written_input_ = 0;
  uint64_t written_output_ = 0;
  WorkerPool& pool_;
  libdeflate_compressor* compressor_ = nullptr;  // for the jobs it runs itself; the threads keep theirs
  std::unique_ptr<BlockJob> filling_;
  std::deque<std::unique_ptr<BlockJob>> running_;  // in output order
  std::vector<std::unique_ptr<BlockJob>> spare_;
};
