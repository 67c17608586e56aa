// stream: short DNA records generated into a pipe, and the check of a merge of them, so that
// runs of up to billions of records need no disk.
//
//   stream gen RECORDS [--dup-every P] [--threads T] [--summary FILE]   FASTA on standard output
//   stream check [--threads T]                                          FASTA on standard input
//
// gen writes RECORDS records `>rI` (I from 0) of 30 to 60 bases on one line each. Record I is a
// duplicate when I % P == P - 1 (default P 5: a fifth), of a distinct sequence met earlier, drawn
// at random; every other record is a new sequence. So a correct merge keeps exactly the records
// that are not duplicates, in input order, and gen knows them without holding any: --summary FILE
// gets `records K names H bases B`, the number kept, an order-dependent checksum of their numbers
// and their bases in all. check reads a merge's output and prints the same line for what it holds,
// so the two lines are equal when the output is right.
//
// Each new sequence starts with its number, scrambled and written in 16 bases, so no two are
// equal; the rest of it and its length come from a hash of that number. The threads make chunks
// of records in turn and the main thread writes them in order, at some 2 GB/s or more: faster than
// the merge reads.
//
// Build: g++ -O2 -std=c++20 -pthread bench/stream.cpp -o stream (bench/scale and bench/run do);
//        or cmake -DVEMO_BENCH=ON, which makes build/.../bench/stream.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "stream: %s\n", what.c_str());
  std::exit(1);
}

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// A bijection of 32-bit numbers (odd multipliers and xor-shifts undo), so that the leading bases
// of neighbouring sequences differ everywhere, not only at the end.
std::uint32_t scramble(std::uint32_t x) {
  x *= 0x9E3779B1U;
  x ^= x >> 16;
  x *= 0x85EBCA6BU;
  x ^= x >> 13;
  return x;
}

// The order-dependent checksum of the kept names: H = H * kBase + hash(name) over them, modulo
// 2^64, which two chunks combine as H1 * kBase^count2 + H2.
constexpr std::uint64_t kBase = 0x100000001B3ULL;

std::uint64_t power(std::uint64_t base, std::uint64_t exponent) {
  std::uint64_t result = 1;
  for (; exponent != 0; exponent >>= 1, base *= base)
    if (exponent & 1) result *= base;
  return result;
}

// A name's hash, eight bytes at a time. Reads up to 7 bytes past the end, which every caller's
// buffer holds.
std::uint64_t hash_name(const char* name, std::size_t size) {
  std::uint64_t hash = mix(size);
  std::uint64_t word = 0;
  for (; size >= 8; size -= 8, name += 8) {
    std::memcpy(&word, name, 8);
    hash = mix(hash ^ word);
  }
  if (size != 0) {
    std::memcpy(&word, name, 8);
    hash = mix(hash ^ (word & ((std::uint64_t{1} << (8 * size)) - 1)));
  }
  return hash;
}

struct Summary {
  std::uint64_t kept = 0;
  std::uint64_t names = 0;
  std::uint64_t bases = 0;

  void add_name(std::uint64_t hash) {
    ++kept;
    names = names * kBase + hash;
  }
  void append(const Summary& later) {
    names = names * power(kBase, later.kept) + later.names;
    kept += later.kept;
    bases += later.bases;
  }
  [[nodiscard]] std::string line() const {
    return "records " + std::to_string(kept) + " names " + std::to_string(names) + " bases " + std::to_string(bases);
  }
};

// Four bases for each byte.
const std::array<std::array<char, 4>, 256> kFourBases = [] {
  std::array<std::array<char, 4>, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte)
    for (unsigned i = 0; i < 4; ++i) table[byte][i] = "ACGT"[(byte >> (6 - 2 * i)) & 3];
  return table;
}();

struct Plan {
  std::uint64_t records = 0;
  std::uint64_t dup_every = 5;  // 0: no duplicates

  [[nodiscard]] bool is_duplicate(std::uint64_t record) const {
    return dup_every != 0 && record % dup_every == dup_every - 1;
  }
  // How many distinct sequences the records before this one hold: the numbers of the new ones.
  [[nodiscard]] std::uint64_t distinct_before(std::uint64_t record) const {
    return dup_every == 0 ? record : record - record / dup_every;
  }
};

// A number below `bound` from 64 random bits, by a multiply rather than a division.
std::uint64_t below(std::uint64_t random, std::uint64_t bound) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(random) * bound) >> 64);
}

std::size_t length_of(std::uint64_t sequence) { return 30 + below(mix(sequence ^ 0x4C454E47ULL), 31); }

// Writes sequence number `sequence` at `out`, returns its length.
std::size_t put_sequence(std::uint64_t sequence, char* out) {
  std::size_t length = length_of(sequence);
  std::uint32_t head = scramble(static_cast<std::uint32_t>(sequence));
  for (std::size_t i = 0; i < 4; ++i) std::memcpy(out + 4 * i, kFourBases[(head >> (24 - 8 * i)) & 255].data(), 4);
  // 44 more bases at most: 88 bits of two hashes, four bases a byte; the last copy may write past
  // the length, into room the caller leaves.
  std::array<std::uint64_t, 2> tail{mix(sequence ^ 0x5441494CULL), mix(sequence ^ 0x54574F00ULL)};
  const auto* bytes = reinterpret_cast<const unsigned char*>(tail.data());
  for (std::size_t at = 16, byte = 0; at < length; at += 4, ++byte)
    std::memcpy(out + at, kFourBases[bytes[byte]].data(), 4);
  return length;
}

// The longest record: '>', 'r', 20 digits, a newline, 60 bases, a newline; and room for what
// put_sequence and hash_name touch past the end.
constexpr std::size_t kMaxRecord = 2 + 20 + 1 + 60 + 1;
constexpr std::size_t kSlack = 8;
constexpr std::uint64_t kChunkRecords = 1 << 16;

struct Chunk {
  std::unique_ptr<char[]> text = std::make_unique_for_overwrite<char[]>(kChunkRecords * kMaxRecord + kSlack);
  std::size_t size = 0;
  Summary summary;
};

// Records [first, last) into `chunk`, and what a merge keeps of them into its summary.
void make_chunk(const Plan& plan, std::uint64_t first, std::uint64_t last, Chunk& chunk) {
  char* out = chunk.text.get();
  chunk.summary = {};
  for (std::uint64_t record = first; record < last; ++record) {
    char* name = out + 1;
    *out++ = '>';
    *out++ = 'r';
    out = std::to_chars(out, out + 20, record).ptr;
    auto name_size = static_cast<std::size_t>(out - name);
    *out++ = '\n';
    std::uint64_t distinct = plan.distinct_before(record);
    std::size_t length = 0;
    if (plan.is_duplicate(record)) {
      length = put_sequence(below(mix(record ^ 0x44555045ULL), distinct), out);
    } else {
      length = put_sequence(distinct, out);
      chunk.summary.add_name(hash_name(name, name_size));
      chunk.summary.bases += length;
    }
    out += length;
    *out++ = '\n';
  }
  chunk.size = static_cast<std::size_t>(out - chunk.text.get());
}

// A pipe of 1 MiB (the usual limit for an unprivileged process) lets each read of the merge take
// a whole block; anything else is left as it is.
constexpr std::size_t kPipeBytes = 1 << 20;
void widen_pipe(int fd) { (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kPipeBytes)); }

// Into a pipe, vmsplice hands over the pages instead of copying them, which halves the cost of
// the pipe: the pages must then stay as they are until the reader has taken them, which a pipe of
// at most kPipeBytes guarantees once kPipeBytes more have gone in after them. Anything else that
// is not a pipe is written.
class Sink {
 public:
  Sink() {
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode)) {
      widen_pipe(STDOUT_FILENO);
      int size = ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
      splice_ = size > 0 && static_cast<std::size_t>(size) <= kPipeBytes;
    }
  }
  void put(const char* bytes, std::size_t size) {
    while (size != 0) {
      ssize_t n = 0;
      if (splice_) {
        iovec piece{const_cast<char*>(bytes), size};
        n = ::vmsplice(STDOUT_FILENO, &piece, 1, 0);
        if (n < 0 && errno == EINVAL) {
          splice_ = false;
          continue;
        }
      } else {
        n = ::write(STDOUT_FILENO, bytes, size);
      }
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail(std::string("cannot write: ") + std::strerror(errno));
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
  }

 private:
  bool splice_ = false;
};

// Slots for the chunks in flight: thread w makes chunks w, w + T, w + 2T, ... into its own three
// slots in turn, while the main thread writes them out in order. A slot is given back only once
// the next chunk has gone out too, so that a spliced chunk's pages have left the pipe (every chunk
// is larger than the pipe).
struct Slot {
  std::mutex mutex;
  std::condition_variable changed;
  bool full = false;
  Chunk chunk;
};

void give_back(Slot& slot) {
  std::lock_guard lock(slot.mutex);
  slot.full = false;
  slot.changed.notify_all();
}

Summary generate(const Plan& plan, unsigned threads) {
  // The shortest record: '>', 'r', a digit, a newline, 30 bases, a newline.
  static_assert(kChunkRecords * 35 > 2 * kPipeBytes, "a chunk must be larger than the pipe");
  std::uint64_t chunks = (plan.records + kChunkRecords - 1) / kChunkRecords;
  constexpr unsigned kSlotsEach = 3;
  std::vector<Slot> slots(std::size_t{kSlotsEach} * threads);
  auto slot_of = [&](std::uint64_t chunk) -> Slot& {
    return slots[chunk % threads * kSlotsEach + chunk / threads % kSlotsEach];
  };
  std::vector<std::jthread> makers;
  for (unsigned w = 0; w < threads; ++w) {
    makers.emplace_back([&, w] {
      for (std::uint64_t chunk = w; chunk < chunks; chunk += threads) {
        Slot& slot = slot_of(chunk);
        std::unique_lock lock(slot.mutex);
        slot.changed.wait(lock, [&] { return !slot.full; });
        lock.unlock();
        make_chunk(plan, chunk * kChunkRecords, std::min(plan.records, (chunk + 1) * kChunkRecords), slot.chunk);
        lock.lock();
        slot.full = true;
        slot.changed.notify_all();
      }
    });
  }
  Sink sink;
  Summary total;
  for (std::uint64_t chunk = 0; chunk < chunks; ++chunk) {
    Slot& slot = slot_of(chunk);
    {
      std::unique_lock lock(slot.mutex);
      slot.changed.wait(lock, [&] { return slot.full; });
    }
    sink.put(slot.chunk.text.get(), slot.chunk.size);
    total.append(slot.chunk.summary);
    if (chunk > 0) give_back(slot_of(chunk - 1));
  }
  if (chunks > 0) give_back(slot_of(chunks - 1));
  return total;
}

// What an output holds, read from standard input: every header line past its '>' is a name for
// the checksum, every other line's length goes into the bases.
void take_line(const char* line, const char* end, Summary& summary) {
  if (line != end && *line == '>') {
    summary.add_name(hash_name(line + 1, static_cast<std::size_t>(end - line - 1)));
  } else {
    summary.bases += static_cast<std::uint64_t>(end - line);
  }
}

// Hands each line of [begin, end) to take_line; returns the start of the line left open at the end.
const char* take_lines(const char* begin, const char* end, Summary& summary) {
  const char* line = begin;
  const char* at = begin;
#ifdef __SSE2__
  // Sixteen bytes at a time: lines of some fifty bytes make a call of memchr for each too dear.
  const __m128i newline = _mm_set1_epi8('\n');
  for (; end - at >= 16; at += 16) {
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), newline)));
    for (; mask != 0; mask &= mask - 1) {
      const char* found = at + __builtin_ctz(mask);
      take_line(line, found, summary);
      line = found + 1;
    }
  }
#endif
  while (const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
    take_line(line, static_cast<const char*>(found), summary);
    line = at = static_cast<const char*>(found) + 1;
  }
  return line;
}

// The blocks of the output in flight, as with the chunks: block k is read by the main thread into
// slot k % (2T) and summed up by thread k % T, and the main thread adds up the sums in order.
struct Block {
  std::mutex mutex;
  std::condition_variable changed;
  enum class State { free, filled, summed, last } state = State::free;
  std::vector<char> text;
  std::size_t size = 0;
  Summary summary;
};

void set_state(Block& block, Block::State state) {
  std::lock_guard lock(block.mutex);
  block.state = state;
  block.changed.notify_all();
}

void wait_for(Block& block, Block::State state) {
  std::unique_lock lock(block.mutex);
  block.changed.wait(lock, [&] { return block.state == state; });
}

bool read_some(char* into, std::size_t room, std::size_t& size) {
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, into, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(std::string("cannot read: ") + std::strerror(errno));
    size = static_cast<std::size_t>(n);
    return n > 0;
  }
}

Summary check(unsigned threads) {
  widen_pipe(STDIN_FILENO);
  constexpr std::size_t kBlock = 1 << 20;
  std::vector<Block> blocks(std::size_t{2} * threads);
  std::vector<std::jthread> summers;
  for (unsigned w = 0; w < threads; ++w) {
    summers.emplace_back([&, w] {
      for (std::uint64_t k = w;; k += threads) {
        Block& block = blocks[k % blocks.size()];
        std::unique_lock lock(block.mutex);
        block.changed.wait(lock,
                           [&] { return block.state == Block::State::filled || block.state == Block::State::last; });
        if (block.state == Block::State::last) return;
        lock.unlock();
        block.summary = {};
        const char* begin = block.text.data();
        const char* open = take_lines(begin, begin + block.size, block.summary);
        if (open != begin + block.size) take_line(open, begin + block.size, block.summary);  // the end of the input
        set_state(block, Block::State::summed);
      }
    });
  }
  Summary total;
  std::vector<char> carry;  // the start of a line cut by the last read
  std::uint64_t k = 0;
  for (bool more = true; more; ++k) {
    Block& block = blocks[k % blocks.size()];
    if (k >= blocks.size()) {
      wait_for(block, Block::State::summed);
      total.append(block.summary);
    }
    // The block is the carried start of a line and what the next read brings, cut after its last
    // newline; a line longer than a block makes the block grow.
    block.text.resize(std::max(block.text.size(), carry.size() + kBlock + kSlack));
    std::copy(carry.begin(), carry.end(), block.text.begin());
    std::size_t size = carry.size(), got = 0;
    more = read_some(block.text.data() + size, kBlock, got);
    size += got;
    std::size_t cut = size;
    if (more) {
      while (cut > 0 && block.text[cut - 1] != '\n') --cut;
    }
    carry.assign(block.text.begin() + static_cast<std::ptrdiff_t>(cut),
                 block.text.begin() + static_cast<std::ptrdiff_t>(size));
    block.size = cut;
    set_state(block, Block::State::filled);
  }
  // Each thread's next block closes it, once the block its slot held is added; then the rest.
  auto add = [&](std::uint64_t block) {
    wait_for(blocks[block % blocks.size()], Block::State::summed);
    total.append(blocks[block % blocks.size()].summary);
  };
  std::uint64_t blocks_read = k;
  for (; k < blocks_read + threads; ++k) {
    if (k >= blocks.size()) add(k - blocks.size());
    set_state(blocks[k % blocks.size()], Block::State::last);
  }
  for (std::uint64_t rest = std::max<std::uint64_t>(k, blocks.size()) - blocks.size(); rest < blocks_read; ++rest)
    add(rest);
  return total;
}

std::uint64_t number_argument(const char* text, const char* what) {
  std::uint64_t value = 0;
  std::string_view s(text);
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) fail(std::string("not a number for ") + what + ": " + text);
  return value;
}

constexpr const char* kUsage =
    "usage: stream gen RECORDS [--dup-every P] [--threads T] [--summary FILE] > out.fa\n"
    "       stream check [--threads T] < out.fa";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail(kUsage);
  std::string_view mode = argv[1];
  int first_option = mode == "gen" ? 3 : 2;
  if ((mode != "gen" && mode != "check") || argc < first_option || (argc - first_option) % 2 != 0) fail(kUsage);
  Plan plan;
  unsigned threads = mode == "gen" ? std::clamp(std::thread::hardware_concurrency() / 3, 1U, 6U) : 3;
  std::string summary_path;
  for (int i = first_option; i < argc; i += 2) {
    std::string_view option = argv[i];
    if (option == "--threads") {
      threads = static_cast<unsigned>(std::clamp<std::uint64_t>(number_argument(argv[i + 1], "--threads"), 1, 64));
    } else if (mode == "gen" && option == "--dup-every") {
      plan.dup_every = number_argument(argv[i + 1], "--dup-every");
      if (plan.dup_every == 1) fail("--dup-every must be 0 (no duplicates) or at least 2");
    } else if (mode == "gen" && option == "--summary") {
      summary_path = argv[i + 1];
    } else {
      fail(kUsage);
    }
  }
  if (mode == "check") {
    std::printf("%s\n", check(threads).line().c_str());
    return 0;
  }
  plan.records = number_argument(argv[2], "RECORDS");
  if (plan.distinct_before(plan.records) > (std::uint64_t{1} << 32))
    fail("more than 2^32 distinct sequences: their leading 16 bases would repeat");
  Summary summary = generate(plan, threads);
  if (!summary_path.empty()) {
    std::FILE* f = std::fopen(summary_path.c_str(), "w");
    if (f == nullptr || std::fprintf(f, "%s\n", summary.line().c_str()) < 0 || std::fclose(f) != 0)
      fail("cannot write " + summary_path);
  }
  return 0;
}
