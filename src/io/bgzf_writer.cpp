#include "io/bgzf_writer.h"

#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "io/file_descriptor.h"

namespace {

// Blocks per job: about 1 MiB of input, some ten milliseconds of work.
constexpr size_t kBlocksPerJob = 16;
// libdeflate's level 1 on these blocks writes files about as small as
// gzip -6 does (bench/gzip_io); higher levels gain little and run far
// slower.
constexpr int kLevel = 1;
// Jobs a writer keeps for reuse once written: enough that one output
// written alone reuses its buffers instead of allocating them anew.
constexpr size_t kSpareJobs = 4;

// The header of every block: FEXTRA, no time, OS unknown, and the 'BC'
// subfield whose last two bytes take the block's size less one.
constexpr uint8_t kBlockHeader[kBgzfHeaderBytes] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C', 2, 0, 0, 0};

void PutLittle(uint8_t* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The compressor each thread of the pool keeps for the blocks of every
// writer of the run: some 340 KB of tables, which a run of many outputs
// would otherwise hold for every output and thread.
class ThreadCompressor : public WorkerState {
 public:
  static std::unique_ptr<WorkerState> Make() {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(kLevel);
    if (compressor == nullptr) throw std::bad_alloc();
    return std::make_unique<ThreadCompressor>(compressor);
  }
  explicit ThreadCompressor(libdeflate_compressor* compressor) : compressor_(compressor) {}
  ~ThreadCompressor() override { libdeflate_free_compressor(compressor_); }
  ThreadCompressor(const ThreadCompressor&) = delete;
  ThreadCompressor& operator=(const ThreadCompressor&) = delete;
  libdeflate_compressor* Get() const { return compressor_; }

 private:
  libdeflate_compressor* compressor_;
};

}  // namespace

const unsigned char kBgzfEndBlock[kBgzfEndBlockBytes] = {0x1f, 0x8b, 8,    4, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C',
                                                         2,    0,    0x1b, 0, 3, 0, 0, 0, 0, 0,    0, 0, 0,   0};

size_t CompressBgzfBlock(libdeflate_compressor* compressor, const char* in, size_t length, unsigned char* out) {
  std::memcpy(out, kBlockHeader, kBgzfHeaderBytes);
  uint8_t* body = out + kBgzfHeaderBytes;
  size_t room = kBgzfMaxBlock - kBgzfHeaderBytes - kBgzfTrailerBytes;
  size_t packed = libdeflate_deflate_compress(compressor, in, length, body, room);
  if (packed == 0) {
    // Incompressible: one stored final block.
    body[0] = 1;
    PutLittle(body + 1, static_cast<uint32_t>(length), 2);
    PutLittle(body + 3, static_cast<uint32_t>(~length & 0xffff), 2);
    std::memcpy(body + 5, in, length);
    packed = length + 5;
  }
  size_t size = kBgzfHeaderBytes + packed + kBgzfTrailerBytes;
  PutLittle(out + 16, static_cast<uint32_t>(size - 1), 2);
  PutLittle(body + packed, libdeflate_crc32(0, in, length), 4);
  PutLittle(body + packed + 4, static_cast<uint32_t>(length), 4);
  return size;
}

size_t BgzfBlockSize(const unsigned char* header) { return (size_t{header[16]} | size_t{header[17]} << 8) + 1; }

class BgzfWriter::BlockJob : public PoolJob {
 public:
  BlockJob(libdeflate_compressor* owners, WorkerPool& pool) : owners_(owners), pool_(pool) {
    input.Reserve(kBgzfBlockInput * kBlocksPerJob);
    output.Reserve(kBgzfMaxBlock * kBlocksPerJob);
  }

  bool Full() const { return input.size() == kBgzfBlockInput * kBlocksPerJob; }
  size_t Room() const { return kBgzfBlockInput * kBlocksPerJob - input.size(); }

  void Run(int worker) override {
    libdeflate_compressor* compressor =
        worker == pool_.Workers() - 1
            ? owners_
            : static_cast<ThreadCompressor&>(pool_.StateOf(worker, &ThreadCompressor::Make)).Get();
    size_t out = 0;
    for (size_t at = 0; at < input.size(); at += kBgzfBlockInput) {
      size_t length = std::min(kBgzfBlockInput, input.size() - at);
      out += CompressBgzfBlock(compressor, input.data() + at, length, reinterpret_cast<uint8_t*>(output.data()) + out);
    }
    output.Resize(out);
    if (holds_slot) pool_.ReturnSlot();
    holds_slot = false;
  }

  ByteBuffer input;
  ByteBuffer output;
  // One of the pool's slots, given back once the blocks are compressed:
  // the slots bound the input waiting for the threads, however many
  // writers there are; each writer then writes its compressed blocks out
  // as soon as it starts others (StartFilled).
  bool holds_slot = false;

 private:
  libdeflate_compressor* owners_;  // the writer's own, for its owner's thread
  WorkerPool& pool_;
};

BgzfWriter::BgzfWriter(int fd, WorkerPool& pool) : fd_(fd), pool_(pool) {
  pool_.PrepareState(&ThreadCompressor::Make);
  compressor_ = libdeflate_alloc_compressor(kLevel);
  if (compressor_ == nullptr) throw std::bad_alloc();
}

BgzfWriter::~BgzfWriter() {
  for (const std::unique_ptr<BlockJob>& job : running_) pool_.Wait(*job);
  libdeflate_free_compressor(compressor_);
}

bool BgzfWriter::WriteOldest() {
  BlockJob& job = *running_.front();
  // While a thread compresses the oldest, this one compresses the later
  // jobs no thread has begun: the threads are busy, and the writer would
  // only wait.
  for (size_t later = 1; later < running_.size() && !pool_.HasRun(job); ++later) pool_.RunIfQueued(*running_[later]);
  pool_.Wait(job);
  if (!failed_) {
    size_t wrote = WriteCounted(fd_, job.output.data(), job.output.size());
    if (wrote < job.output.size()) {
      failed_ = true;
      error_ = errno;
    }
    // The blocks that reached the file whole.
    const auto* blocks = reinterpret_cast<const unsigned char*>(job.output.data());
    size_t at = 0, input = 0;
    while (at + kBgzfHeaderBytes <= wrote && at + BgzfBlockSize(blocks + at) <= wrote) {
      at += BgzfBlockSize(blocks + at);
      input += std::min(kBgzfBlockInput, job.input.size() - input);
    }
    written_output_ += at;
    written_input_ += input;
  }
  job.input.Clear();
  job.output.Clear();
  // A writer keeps few spare jobs: of many writers, each holds its buffers
  // while the others write, and their memory adds up.
  if (spare_.size() < kSpareJobs) spare_.push_back(std::move(running_.front()));
  running_.pop_front();
  return !failed_;
}

std::unique_ptr<BgzfWriter::BlockJob> BgzfWriter::TakeSpareJob() {
  if (spare_.empty()) return std::make_unique<BlockJob>(compressor_, pool_);
  std::unique_ptr<BlockJob> job = std::move(spare_.back());
  spare_.pop_back();
  return job;
}

// A job goes to the pool with a slot, once the jobs already compressed are
// written out. With no slot free, the writer waits for its own oldest job
// (compressing it itself if no thread has begun it); with none of its own
// under way, it compresses the job itself: the threads are busy, and no
// writer ever waits on another.
void BgzfWriter::StartFilled() {
  while (!running_.empty() && (pool_.HasRun(*running_.front()) || running_.size() >= pool_.JobsInFlight()))
    WriteOldest();
  while (!pool_.TakeSlot()) {
    if (running_.empty()) {
      filling_->Run(pool_.Workers() - 1);
      running_.push_back(std::move(filling_));
      return;
    }
    WriteOldest();
  }
  filling_->holds_slot = true;
  pool_.Start(*filling_, Urgency::kBackground);
  running_.push_back(std::move(filling_));
}

bool BgzfWriter::Write(const char* bytes, size_t length) {
  while (length > 0 && !failed_) {
    if (!filling_) filling_ = TakeSpareJob();
    size_t taken = std::min(length, filling_->Room());
    filling_->input.Append(bytes, taken);
    bytes += taken;
    length -= taken;
    if (filling_->Full()) StartFilled();
  }
  return !failed_;
}

// The blocks not yet started go out a job each, so that the workers share
// what the flush waits for.
bool BgzfWriter::Flush() {
  if (filling_ && !filling_->input.empty()) {
    std::unique_ptr<BlockJob> blocks = std::move(filling_);
    for (size_t at = 0; at < blocks->input.size(); at += kBgzfBlockInput) {
      filling_ = TakeSpareJob();
      filling_->input.Append(blocks->input.data() + at, std::min(kBgzfBlockInput, blocks->input.size() - at));
      StartFilled();
    }
    blocks->input.Clear();
    if (spare_.size() < kSpareJobs) spare_.push_back(std::move(blocks));
  }
  while (!running_.empty()) WriteOldest();
  return !failed_;
}

bool BgzfWriter::Finish() {
  finished_ = true;
  Flush();
  if (!failed_ && !WriteAll(fd_, reinterpret_cast<const char*>(kBgzfEndBlock), kBgzfEndBlockBytes)) {
    failed_ = true;
    error_ = errno;
  }
  return !failed_;
}

void BgzfWriter::Stop() {
  finished_ = true;
  failed_ = true;
  while (!running_.empty()) WriteOldest();
}
