#include "io/gzip_reader.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "base/byte_buffer.h"
#include "base/failure.h"

namespace {

// Reads of 1 MiB; room for one more whole BGZF block behind them.
constexpr size_t kReadBytes = size_t{1} << 20;
constexpr size_t kMaxBlockBytes = size_t{1} << 16;
constexpr size_t kBufferBytes = kReadBytes + kMaxBlockBytes;
// The fixed fields that open a gzip header, and the trailer.
constexpr size_t kHeaderBytes = 10;
constexpr size_t kTrailerBytes = 8;
// A job inflates blocks while its output stays within as much as the
// consumer reads at once, so that its output can go to it whole, and within
// this much: about a millisecond of work, so that handing it over costs
// little.
constexpr size_t kJobOutputBytes = size_t{1} << 20;
// A block that fails is inflated again as a whole member from at least this
// much input, into at most this much output: a member of 1 MiB cannot take
// more than about that much input, so running out of input means a fault.
constexpr size_t kRecoverOutput = size_t{1} << 20;
constexpr size_t kRecoverInput = 2 * kRecoverOutput + 2 * kMaxBlockBytes;

uint32_t Little16(const uint8_t* bytes) { return bytes[0] | uint32_t{bytes[1]} << 8; }
uint32_t Little32(const uint8_t* bytes) { return Little16(bytes) | Little16(bytes + 2) << 16; }

bool StartsWithMagic(const uint8_t* bytes, size_t length) {
  return length >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

}  // namespace

struct GzipReader::Block {
  size_t bytes = 0;   // the whole member
  size_t output = 0;  // its inflated size, from the trailer
};

class GzipReader::BlockJob : public PoolJob {
 public:
  explicit BlockJob(const std::vector<std::unique_ptr<inflate_state>>& inflaters) : inflaters_(inflaters) {}

  void Clear() {
    input.Clear();
    blocks.clear();
    output.Clear();
    start = 0;
    inflated = 0;
    taken = 0;
    failed = false;
    failed_at = 0;
  }

  void Run(int worker) override {
    inflate_state& inflater = *inflaters_[static_cast<size_t>(worker)];
    const char* in = input.data();
    size_t out = 0;
    for (const Block& block : blocks) {
      // The whole member, header and trailer, checked against its CRC and
      // length; it must take every byte of the block and give the length
      // its trailer tells.
      isal_inflate_init(&inflater);
      inflater.crc_flag = ISAL_GZIP;
      inflater.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in));
      inflater.avail_in = static_cast<uint32_t>(block.bytes);
      inflater.next_out = reinterpret_cast<uint8_t*>(output.data() + start + out);
      inflater.avail_out = static_cast<uint32_t>(block.output);
      int result = isal_inflate_stateless(&inflater);
      if (result != ISAL_DECOMP_OK || inflater.avail_in != 0 || inflater.avail_out != 0) {
        failed = true;
        failed_at = static_cast<size_t>(in - input.data());
        break;
      }
      in += block.bytes;
      out += block.output;
      inflated = out;
    }
  }

  ByteBuffer input;  // the blocks, one after the other
  std::vector<Block> blocks;
  ByteBuffer output;  // the inflated bytes, from `start` on
  size_t start = 0;
  size_t inflated = 0;  // the output of the blocks that inflated correctly
  size_t taken = 0;     // of which handed on
  bool failed = false;
  size_t failed_at = 0;  // where in `input` the block that failed starts

 private:
  const std::vector<std::unique_ptr<inflate_state>>& inflaters_;
};

GzipReader::GzipReader(RawInput& input, WorkerPool& pool)
    : input_(input),
      stream_(std::make_unique_for_overwrite<inflate_state>()),
      pool_(pool),
      job_bytes_(kJobOutputBytes) {
  in_.Reserve(kBufferBytes);
  // Left as they come (87 KB each): every use starts with isal_inflate_init.
  for (int i = 0; i < pool_.Workers(); ++i) inflaters_.push_back(std::make_unique_for_overwrite<inflate_state>());
  whole_ = libdeflate_alloc_decompressor();
  if (whole_ == nullptr) throw std::bad_alloc();
  isal_inflate_init(stream_.get());
}

GzipReader::~GzipReader() {
  for (const std::unique_ptr<BlockJob>& job : running_) pool_.Wait(*job);
  libdeflate_free_decompressor(whole_);
}

bool GzipReader::Fill(size_t wanted) {
  if (Available() >= wanted || input_ended_) return !read_failed_;
  if (in_begin_ > 0) {
    std::memmove(in_.data(), Head(), Available());
    in_end_ -= in_begin_;
    in_begin_ = 0;
  }
  while (in_end_ < wanted) {
    ssize_t got = input_.Read(in_.data() + in_end_, std::min(kReadBytes, in_.capacity() - in_end_));
    if (got <= 0) {
      input_ended_ = true;
      read_failed_ = got < 0;
      if (read_failed_) read_error_ = errno;
      return !read_failed_;
    }
    in_end_ += static_cast<size_t>(got);
  }
  return true;
}

namespace {

// Whether a gzip member starts with these bytes and has an extra field.
bool HasExtraField(const uint8_t* head) {
  return head[0] == 0x1f && head[1] == 0x8b && head[2] == 8 && (head[3] & 4) != 0;
}

// The member's size that the extra field's subfield 'B' 'C' of two bytes
// gives (its value plus one), or 0 without one; `head` holds the header and
// the `extra` bytes of the field.
size_t BgzfSizeField(const uint8_t* head, size_t extra) {
  size_t size = 0;
  for (size_t at = kHeaderBytes + 2; at + 4 <= kHeaderBytes + 2 + extra;) {
    size_t length = Little16(head + at + 2);
    if (head[at] == 'B' && head[at + 1] == 'C' && length == 2 && at + 6 <= kHeaderBytes + 2 + extra)
      size = Little16(head + at + 4) + 1;
    at += 4 + length;
  }
  return size;
}

}  // namespace

bool StartsAsBgzf(std::string_view start) {
  const auto* head = reinterpret_cast<const uint8_t*>(start.data());
  if (start.size() < kHeaderBytes + 2 || !HasExtraField(head)) return false;
  size_t extra = Little16(head + kHeaderBytes);
  return start.size() >= kHeaderBytes + 2 + extra && BgzfSizeField(head, extra) != 0;
}

// A BGZF block: a gzip member with FEXTRA whose extra field holds the
// subfield 'B' 'C' of two bytes, the member's size less one.
bool GzipReader::BlockAtHead(Block& block) {
  if (!Fill(kHeaderBytes + 2)) return false;
  if (Available() < kHeaderBytes + 2) return false;
  const uint8_t* head = Head();
  if (!HasExtraField(head)) return false;
  size_t extra = Little16(head + kHeaderBytes);
  if (!Fill(kHeaderBytes + 2 + extra) || Available() < kHeaderBytes + 2 + extra) return false;
  head = Head();
  size_t size = BgzfSizeField(head, extra);
  if (size < kHeaderBytes + 2 + extra + kTrailerBytes) return false;
  if (!Fill(size) || Available() < size) return false;
  size_t output = Little32(Head() + size - 4);
  // A deflate stream of at most 64 KiB inflates to far less than 4 GiB, so
  // the trailer's length is the whole length; a larger one than BGZF allows
  // is read as a stream instead.
  if (output > kMaxBlockBytes) return false;
  block.bytes = size;
  block.output = output;
  return true;
}

void GzipReader::FailWith(Fault fault) {
  fault_ = fault;
  state_ = State::kFailed;
}

GzipReader::Fault GzipReader::FaultOf(int result) const {
  switch (result) {
    case ISAL_INVALID_WRAPPER:
    case ISAL_UNSUPPORTED_METHOD:
      if (member_magic_) return Fault::kHeader;
      return members_ > 0 ? Fault::kTrailing : Fault::kNone;
    case ISAL_INCORRECT_CHECKSUM:
      return Fault::kCrc;
    default:
      return Fault::kData;
  }
}

std::string GzipReader::FailureReason() const {
  switch (fault_) {
    case Fault::kRead:
      return ErrorText(read_error_);
    case Fault::kNone:
      return msg::kGzipNone;
    case Fault::kCut:
      return msg::kGzipCut;
    case Fault::kHeader:
      return msg::kGzipHeader;
    case Fault::kData:
      return msg::kGzipCorrupt;
    case Fault::kCrc:
      return msg::kGzipCrc;
    case Fault::kLength:
      return msg::kGzipLength;
    case Fault::kTrailing:
      return msg::kGzipTrailing;
  }
  return {};
}

void GzipReader::StartMember() {
  if (!Fill(kHeaderBytes + 2)) {
    FailWith(Fault::kRead);
    return;
  }
  if (Available() == 0) {
    if (members_ > 0) {
      state_ = State::kEnd;
    } else {
      FailWith(Fault::kNone);
    }
    return;
  }
  if (recover_next_) {
    recover_next_ = false;
    InflateWhole();
    return;
  }
  Block block;
  if (BlockAtHead(block)) {
    blocks_ended_ = false;
    state_ = State::kBlocks;
    return;
  }
  if (read_failed_) {
    FailWith(Fault::kRead);
    return;
  }
  StartStream();
}

void GzipReader::StartStream() {
  member_magic_ = StartsWithMagic(Head(), Available());
  // Bytes that do not start as gzip does are no member, however few; a
  // lone first byte of the magic may be one cut short.
  bool cut_magic = Available() == 1 && Head()[0] == 0x1f;
  if (!member_magic_ && !cut_magic) {
    FailWith(members_ > 0 ? Fault::kTrailing : Fault::kNone);
    return;
  }
  isal_inflate_reset(stream_.get());
  stream_->crc_flag = ISAL_GZIP;
  state_ = State::kStream;
}

std::unique_ptr<GzipReader::BlockJob> GzipReader::TakeSpareJob() {
  if (spare_.empty()) return std::make_unique<BlockJob>(inflaters_);
  std::unique_ptr<BlockJob> job = std::move(spare_.back());
  spare_.pop_back();
  job->Clear();
  return job;
}

size_t GzipReader::Inflate(char* buffer, size_t capacity) {
  inflate_state& stream = *stream_;
  stream.next_out = reinterpret_cast<uint8_t*>(buffer);
  stream.avail_out = static_cast<uint32_t>(std::min<size_t>(capacity, UINT32_MAX));
  uint32_t room = stream.avail_out;
  for (;;) {
    // What is inflated goes on before more input is waited for: a pipe's
    // writer may pause for as long as it likes.
    if (Available() == 0 && stream.avail_out < room) break;
    if (Available() == 0 && !Fill(1)) {
      FailWith(Fault::kRead);
      break;
    }
    size_t before = Available();
    uint32_t room_before = stream.avail_out;
    stream.next_in = const_cast<uint8_t*>(Head());
    stream.avail_in = static_cast<uint32_t>(Available());
    int result = isal_inflate(&stream);
    in_begin_ += static_cast<size_t>(stream.next_in - Head());
    if (result != ISAL_DECOMP_OK) {
      FailWith(result == ISAL_INCORRECT_CHECKSUM ? ChecksumFault(stream) : FaultOf(result));
      break;
    }
    if (stream.block_state == ISAL_BLOCK_FINISH) {
      ++members_;
      state_ = State::kMemberStart;
      break;
    }
    if (stream.avail_out == 0) break;
    // Room is left and the member goes on: the inflater wants more input.
    bool stuck = Available() == before && stream.avail_out == room_before;
    if ((Available() == 0 && input_ended_) || stuck) {
      FailWith(Fault::kCut);
      break;
    }
  }
  return room - stream.avail_out;
}

void GzipReader::StartBlockJobs() {
  // A job for every worker and one more: the oldest's output is handed
  // over, not copied, so the owner needs no more slack than that.
  size_t most = static_cast<size_t>(pool_.Workers()) + 1;
  while (!blocks_ended_ && running_.size() < most) {
    std::unique_ptr<BlockJob> job = TakeSpareJob();
    size_t output = 0;
    Block block;
    for (;;) {
      if (!BlockAtHead(block)) {
        blocks_ended_ = true;
        break;
      }
      if (!job->blocks.empty() && output + block.output > job_bytes_) break;
      job->input.Append(reinterpret_cast<const char*>(Head()), block.bytes);
      job->blocks.push_back(block);
      output += block.output;
      in_begin_ += block.bytes;
      ++members_;
    }
    if (job->blocks.empty()) {
      spare_.push_back(std::move(job));
      break;
    }
    job->start = ReserveOnPageBehind(job->output, room_, std::max<size_t>(output, 1));
    job->output.Resize(job->start + output);
    pool_.Start(*job);
    running_.push_back(std::move(job));
  }
}

size_t GzipReader::TakeBlocks(char* buffer, size_t capacity) {
  StartBlockJobs();
  if (running_.empty()) {
    // What follows the run is another member, the end, or a fault.
    state_ = State::kMemberStart;
    return 0;
  }
  BlockJob& job = *running_.front();
  pool_.Wait(job);
  size_t length = std::min(capacity, job.inflated - job.taken);
  if (length > 0) std::memcpy(buffer, job.output.data() + job.start + job.taken, length);
  job.taken += length;
  if (job.taken == job.inflated) {
    if (job.failed) {
      Recover();
    } else {
      spare_.push_back(std::move(running_.front()));
      running_.pop_front();
    }
  }
  return length;
}

// A block that would not inflate as its header says may still be a valid
// gzip member whose 'BC' subfield is wrong. It is inflated again whole, from
// everything after it, before any of it is handed on.
void GzipReader::Recover() {
  BlockJob& failed = *running_.front();
  ByteBuffer rest;
  rest.Append(failed.input.data() + failed.failed_at, failed.input.size() - failed.failed_at);
  for (std::unique_ptr<BlockJob>& job : running_) {
    pool_.Wait(*job);
    if (job.get() != &failed) rest.Append(job->input.data(), job->input.size());
    spare_.push_back(std::move(job));
  }
  running_.clear();
  rest.Append(reinterpret_cast<const char*>(Head()), Available());
  in_end_ = rest.size();
  in_begin_ = 0;
  rest.Reserve(std::max(rest.size(), kRecoverInput) + kReadBytes - rest.size());
  in_ = std::move(rest);
  blocks_ended_ = true;
  recover_next_ = true;
  state_ = State::kMemberStart;
}

// Up to kRecoverOutput of output, the member is checked before it is handed
// on; a larger one is no block that went wrong, and is streamed.
void GzipReader::InflateWhole() {
  if (!Fill(kRecoverInput)) {
    FailWith(Fault::kRead);
    return;
  }
  std::unique_ptr<BlockJob> job = TakeSpareJob();
  job->output.Reserve(kRecoverOutput);
  size_t used = 0, made = 0;
  libdeflate_result result =
      libdeflate_gzip_decompress_ex(whole_, Head(), Available(), job->output.data(), kRecoverOutput, &used, &made);
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
    spare_.push_back(std::move(job));
    StartStream();
    return;
  }
  if (result != LIBDEFLATE_SUCCESS) {
    spare_.push_back(std::move(job));
    FailWith(Diagnose());
    return;
  }
  job->output.Resize(made);
  job->inflated = made;
  in_begin_ += used;
  ++members_;
  running_.push_back(std::move(job));
  state_ = State::kBlocks;  // hands it on; blocks_ended_ starts no other job
}

// libdeflate tells only that the member is bad; ISA-L, streaming, tells how.
GzipReader::Fault GzipReader::Diagnose() {
  member_magic_ = StartsWithMagic(Head(), Available());
  inflate_state& stream = *stream_;
  isal_inflate_reset(&stream);
  stream.crc_flag = ISAL_GZIP;
  stream.next_in = const_cast<uint8_t*>(Head());
  stream.avail_in = static_cast<uint32_t>(Available());
  std::vector<uint8_t> dropped(kMaxBlockBytes);
  for (;;) {
    stream.next_out = dropped.data();
    stream.avail_out = static_cast<uint32_t>(dropped.size());
    int result = isal_inflate(&stream);
    if (result != ISAL_DECOMP_OK) return result == ISAL_INCORRECT_CHECKSUM ? ChecksumFault(stream) : FaultOf(result);
    if (stream.block_state == ISAL_BLOCK_FINISH) return Fault::kData;  // only libdeflate found fault with it
    if (stream.avail_out > 0) return input_ended_ ? Fault::kCut : Fault::kData;
  }
}

// The trailer just taken holds the CRC and the length: ISA-L says only that
// one of them is wrong. Data that is corrupt usually gets both wrong; the
// CRC is named then.
GzipReader::Fault GzipReader::ChecksumFault(const inflate_state& stream) const {
  const uint8_t* end = stream.next_in;
  if (end < reinterpret_cast<const uint8_t*>(in_.data()) + kTrailerBytes || Little32(end - 8) != stream.crc)
    return Fault::kCrc;
  return Little32(end - 4) != static_cast<uint32_t>(stream.total_out) ? Fault::kLength : Fault::kCrc;
}

// The oldest job's output, when it is whole and fits, goes to the consumer
// as it lies: inflated behind the room the consumer asked for, on a page.
bool GzipReader::HandOver(ByteBuffer& buffer, size_t room, size_t capacity, size_t& start) {
  room_ = room;
  job_bytes_ = std::clamp(capacity, kMaxBlockBytes, kJobOutputBytes);
  // A member that starts a run of blocks is looked at first, so that the
  // run's first job is handed over too.
  if (state_ == State::kMemberStart) StartMember();
  if (state_ != State::kBlocks) return false;
  StartBlockJobs();
  if (running_.empty()) return false;
  BlockJob& job = *running_.front();
  pool_.Wait(job);
  if (job.failed || job.taken > 0 || job.inflated == 0 || job.inflated > capacity || job.start < room) return false;
  std::swap(buffer, job.output);
  start = job.start;
  spare_.push_back(std::move(running_.front()));
  running_.pop_front();
  return true;
}

bool GzipReader::Read(char* buffer, size_t capacity, size_t& got) {
  got = 0;
  while (got == 0) {
    switch (state_) {
      case State::kEnd:
        return true;
      case State::kFailed:
        return false;
      case State::kMemberStart:
        StartMember();
        break;
      case State::kStream:
        got = Inflate(buffer, capacity);
        break;
      case State::kBlocks:
        got = TakeBlocks(buffer, capacity);
        break;
    }
  }
  return true;
}
