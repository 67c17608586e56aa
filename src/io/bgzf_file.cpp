/*
 * Reads BGZF data from a given uncompressed offset and shortens a file to a given uncompressed
 * length. Both rest on BlockWalk, which steps from block to block by headers and trailers and
 * inflates a block only when asked. BgzfSource walks to the block with the starting offset, then
 * inflates the following ones as Read uses each up. CutBgzf walks to the block with the cut, saves
 * the bytes before the cut, truncates the file at that block's start, then appends a new block and
 * the end block.
 */
#include "io/bgzf_file.h"

#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/failure.h"
#include "io/bgzf_writer.h"

namespace {

uint32_t ReadLittle32(const unsigned char* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// Carries on after a short count and retries on EINTR. Reaching the end of the file before
// `length` bytes is a failure, which is how a block cut short is noticed.
bool ReadExactly(int fd, unsigned char* into, size_t length, uint64_t offset) {
  size_t done = 0;
  while (done < length) {
    ssize_t got = ::pread(fd, into + done, length - done, static_cast<off_t>(offset + done));
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

// The whole blocks of a file in turn, from its start.
class BlockWalk {
 public:
  explicit BlockWalk(int fd) : fd_(fd) {}

  // Moves to the next block; false when there is none whole.
  bool Next() {
    offset_ += size_;
    input_ += input_size_;
    // Zeroed before the checks, so that a failure leaves offset_ and input_ at the end of the last
    // whole block, and a further call tries the same place again.
    size_ = 0;
    input_size_ = 0;
    unsigned char header[kBgzfHeaderBytes];
    if (!ReadExactly(fd_, header, sizeof header, offset_)) return false;
    if (header[0] != 0x1f || header[1] != 0x8b || (header[3] & 4) == 0 || header[12] != 'B' || header[13] != 'C')
      return false;
    size_t size = BgzfBlockSize(header);
    unsigned char trailer[4];
    // A size below header plus trailer would make the subtraction in Inflate wrap around. The last
    // four bytes give the uncompressed size, and reading them also shows that the file reaches the
    // block's end.
    if (size < kBgzfHeaderBytes + kBgzfTrailerBytes || !ReadExactly(fd_, trailer, 4, offset_ + size - 4)) return false;
    uint32_t input_size = ReadLittle32(trailer);
    if (input_size > kBgzfMaxBlock) return false;
    size_ = size;
    input_size_ = input_size;
    return true;
  }
  // Moves to the block that holds uncompressed byte `target`; false when
  // the whole blocks end first, at or before it.
  bool To(uint64_t target) {
    // With blocks of 100 and 50 bytes, target 120 stops at the second, where Input() is 100.
    // Target 150 stops at the end block or, without one, returns false with Offset() just past the
    // second block.
    while (Next()) {
      // An empty block there is the end block of a finished file.
      if (target < input_ + input_size_ || (input_size_ == 0 && target == input_)) return true;
    }
    return false;
  }
  // Reads the current block and inflates it into `out`; false if it is not
  // sound.
  bool Inflate(libdeflate_decompressor* decompressor, std::vector<unsigned char>& block, std::vector<char>& out) const {
    block.resize(size_);
    out.resize(input_size_);
    size_t got = 0;
    return ReadExactly(fd_, block.data(), size_, offset_) &&
           libdeflate_deflate_decompress(decompressor, block.data() + kBgzfHeaderBytes,
                                         size_ - kBgzfHeaderBytes - kBgzfTrailerBytes, out.data(), out.size(),
                                         &got) == LIBDEFLATE_SUCCESS &&
           got == input_size_;
  }

  uint64_t Offset() const { return offset_; }  // of the current block, or of where whole blocks end
  uint64_t Input() const { return input_; }    // uncompressed bytes before it
  size_t InputSize() const { return input_size_; }

 private:
  int fd_;
  uint64_t offset_ = 0;
  size_t size_ = 0;
  uint64_t input_ = 0;
  size_t input_size_ = 0;
};

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};
struct FreeCompressor {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

std::unique_ptr<libdeflate_decompressor, FreeDecompressor> NewDecompressor() {
  std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) FailOutOfMemory(MemoryPlace::kSequences);
  return decompressor;
}

class BgzfSource : public ByteSource {
 public:
  BgzfSource(FileDescriptor file, uint64_t offset)
      : file_(std::move(file)), walk_(file_.Get()), decompressor_(NewDecompressor()) {
    if (walk_.To(offset) && walk_.Inflate(decompressor_.get(), block_, bytes_)) {
      at_ = static_cast<size_t>(offset - walk_.Input());
    } else {
      // Inflate sizes the vector before it can fail, so its contents are dropped here; the source
      // then reads as empty from the start.
      bytes_.clear();
      ended_ = true;
    }
  }

  size_t Read(char* buffer, size_t capacity) override {
    // A loop, because an empty block yields no bytes and returning 0 for it would look like the
    // end.
    while (at_ == bytes_.size()) {
      at_ = 0;
      if (ended_ || !walk_.Next() || !walk_.Inflate(decompressor_.get(), block_, bytes_)) {
        ended_ = true;
        bytes_.clear();
        return 0;
      }
    }
    size_t taken = std::min(capacity, bytes_.size() - at_);
    std::memcpy(buffer, bytes_.data() + at_, taken);
    at_ += taken;
    return taken;
  }
  void Close() override { file_.Reset(); }

 private:
  // Declared before walk_, whose initializer takes the descriptor from file_.
  FileDescriptor file_;
  BlockWalk walk_;
  std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor_;
  std::vector<unsigned char> block_;
  std::vector<char> bytes_;
  size_t at_ = 0;
  bool ended_ = false;
};

// pwrite leaves the file position alone, hence the seek that ends CutBgzf.
bool WriteAt(int fd, const unsigned char* bytes, size_t length, uint64_t offset) {
  size_t done = 0;
  while (done < length) {
    ssize_t wrote = ::pwrite(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (wrote > 0) {
      done += static_cast<size_t>(wrote);
    } else if (wrote == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<ByteSource> ReadBgzf(FileDescriptor file, uint64_t offset) {
  return std::make_unique<BgzfSource>(std::move(file), offset);
}

uint64_t CutBgzf(int read_fd, int write_fd, uint64_t length) {
  BlockWalk walk(read_fd);
  bool inside = walk.To(length);
  uint64_t at = walk.Offset(), held = walk.Input();
  // The bytes of the block that holds the cut, before it.
  std::vector<char> kept;
  // A cut on a block boundary leaves nothing to rewrite. With blocks of 100 and 50 bytes and
  // length 120, held starts at 100 and kept ends up with 20 bytes.
  if (inside && length > walk.Input()) {
    std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor(libdeflate_alloc_decompressor());
    std::vector<unsigned char> block;
    // If the block cannot be inflated, the cut falls back to its start and held stays at the bytes
    // before it.
    if (!decompressor || !walk.Inflate(decompressor.get(), block, kept)) kept.clear();
    kept.resize(std::min<size_t>(kept.size(), static_cast<size_t>(length - walk.Input())));
  }
  // This removes the block that kept came from, so it has to follow the inflating.
  if (::ftruncate(write_fd, static_cast<off_t>(at)) != 0) return held;
  if (!kept.empty()) {
    std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(libdeflate_alloc_compressor(1));
    std::vector<unsigned char> block(kBgzfMaxBlock);
    if (!compressor) return held;
    size_t size = CompressBgzfBlock(compressor.get(), kept.data(), kept.size(), block.data());
    // A block written only in part is cut off again, and held does not count it.
    if (!WriteAt(write_fd, block.data(), size, at)) {
      (void)::ftruncate(write_fd, static_cast<off_t>(at));
      return held;
    }
    at += size;
    held += kept.size();
  }
  // The end block holds no uncompressed bytes, so held is the same whether or not this write
  // succeeds.
  if (!WriteAt(write_fd, kBgzfEndBlock, kBgzfEndBlockBytes, at)) (void)::ftruncate(write_fd, static_cast<off_t>(at));
  (void)::lseek(write_fd, 0, SEEK_END);
  return held;
}
