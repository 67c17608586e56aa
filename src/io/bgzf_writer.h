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

class BgzfWriter {
 public:
  // Writes to `fd`, which it does not own, compressing on up to `threads`
  // threads. Throws the memory failure when it cannot have its
  // compressors or threads.
  BgzfWriter(int fd, int threads);
  ~BgzfWriter();
  BgzfWriter(const BgzfWriter&) = delete;
  BgzfWriter& operator=(const BgzfWriter&) = delete;

  // False on a write error (errno tells which); every later call fails too.
  bool Write(const char* bytes, size_t length);
  // Writes out everything and the end block. Once only.
  bool Finish();
  bool Finished() const { return finished_; }

 private:
  class BlockJob;

  void StartFilled();
  bool WriteOldest();

  int fd_;
  bool failed_ = false;
  bool finished_ = false;
  WorkerPool pool_;
  std::vector<libdeflate_compressor*> compressors_;  // one per worker
  std::unique_ptr<BlockJob> filling_;
  std::deque<std::unique_ptr<BlockJob>> running_;  // in output order
  std::vector<std::unique_ptr<BlockJob>> spare_;
};
