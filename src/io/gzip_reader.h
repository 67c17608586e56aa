// gzip read in this process: any number of members one after the other, the
// CRC and the length of each checked. Runs of BGZF blocks (members that give
// their own size in a 'BC' extra subfield, at most 64 KiB each) are inflated
// on a few threads and handed on in order, each checked before any of its
// bytes is; any other member is inflated as a stream. A block that does not
// inflate as its header says is read as the member it may still be. Nothing
// may follow the last member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"
#include "base/worker_pool.h"
#include "io/raw_input.h"

// Whether `start`, a file's first bytes, begins a BGZF block (the whole
// header, extra field included, must be there).
bool StartsAsBgzf(std::string_view start);

struct inflate_state;
struct libdeflate_decompressor;

class GzipReader {
 public:
  // Reads `input`, inflating BGZF blocks on the threads of `pool`, which
  // must outlive it. Throws the memory failure when it cannot have its
  // buffers or, later, the pool its threads.
  GzipReader(RawInput& input, WorkerPool& pool);
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Sets `got` to up to `capacity` bytes of output, 0 after the end of the
  // last member. False, after every byte inflated before the fault has been
  // handed on, when the input is corrupt or cut short, holds no member,
  // has bytes after the last member that are none, or cannot be read.
  bool Read(char* buffer, size_t capacity, size_t& got);
  // Hands the next inflated BGZF blocks over whole, in exchange for
  // `buffer`'s memory, when they are next and fit a block of `capacity`
  // behind `room` free bytes (they were inflated laid out that way), with
  // `start` set to where they start. False when nothing was handed over:
  // the caller then reads into its own buffer. Later jobs are sized and laid
  // out for this room and capacity.
  bool HandOver(ByteBuffer& buffer, size_t room, size_t capacity, size_t& start);
  // After Read() said false: why, for the failure's reason line ("gzip
  // stream ends before its end", the read's errno text).
  std::string FailureReason() const;

 private:
  struct Block;
  class BlockJob;
  enum class State { kMemberStart, kStream, kBlocks, kEnd, kFailed };
  enum class Fault {
    kRead,      // a read failed: read_error_ tells how
    kNone,      // the input holds no member at all
    kCut,       // a member ends before its end
    kHeader,    // a member's header is malformed, or not of deflate
    kData,      // its deflate data is invalid
    kCrc,       // its CRC does not match its data
    kLength,    // its length does not match its data
    kTrailing,  // bytes after the last member start none
  };

  // Ends the reading with `fault`.
  void FailWith(Fault fault);
  // The fault ISA-L's `result` for a member stands for.
  Fault FaultOf(int result) const;
  // The fault of the member at the head that libdeflate refused, found by
  // inflating it again, its output dropped, as a stream.
  Fault Diagnose();
  // Which of the trailer's checks failed, once ISA-L found one did.
  Fault ChecksumFault(const inflate_state& stream) const;

  size_t Available() const { return in_end_ - in_begin_; }
  const uint8_t* Head() const { return reinterpret_cast<const uint8_t*>(in_.data()) + in_begin_; }
  // Makes at least `wanted` bytes available unless the input ends first.
  // False on a read error.
  bool Fill(size_t wanted);
  // The BGZF block at the head, whole in the buffer, if there is one.
  bool BlockAtHead(Block& block);
  void StartMember();
  void StartStream();
  void InflateWhole();
  std::unique_ptr<BlockJob> TakeSpareJob();
  size_t Inflate(char* buffer, size_t capacity);
  size_t TakeBlocks(char* buffer, size_t capacity);
  void StartBlockJobs();
  void Recover();

  RawInput& input_;
  State state_ = State::kMemberStart;
  bool input_ended_ = false;
  bool read_failed_ = false;
  int read_error_ = 0;
  Fault fault_ = Fault::kRead;
  bool member_magic_ = false;  // the member being inflated starts as gzip does
  uint64_t members_ = 0;
  // Filled by reads up to its capacity, and never zeroed: zeroing 1 MiB for
  // every input would cost a run of many small inputs more than reading them.
  ByteBuffer in_;
  size_t in_begin_ = 0;
  size_t in_end_ = 0;

  std::unique_ptr<inflate_state> stream_;

  WorkerPool& pool_;
  // ISA-L's inflate for BGZF blocks, one per worker: faster on them than
  // libdeflate's. A member inflated whole, on a block's failure,
  // has libdeflate's, which tells how much input the member took.
  std::vector<std::unique_ptr<inflate_state>> inflaters_;
  libdeflate_decompressor* whole_ = nullptr;
  std::deque<std::unique_ptr<BlockJob>> running_;  // in input order
  std::vector<std::unique_ptr<BlockJob>> spare_;
  bool blocks_ended_ = false;  // the run of BGZF blocks has no more
  bool recover_next_ = false;  // the next member is a block that failed
  size_t room_ = 0;            // the room the consumer wants in front of its bytes
  size_t job_bytes_;           // the most output a job makes: what the consumer reads at once
};
