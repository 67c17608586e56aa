#include "hash/md5_lanes.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#define VEMO_MD5_LANES 1
#include <immintrin.h>
#endif

namespace {

void Md5OneByOne(const std::string_view* texts, size_t count, Digest* out) {
  for (size_t i = 0; i < count; ++i) out[i] = Md5Digest(texts[i]);
}

bool Laned(std::string_view text) { return text.size() <= kMd5LaneMaxLength; }

}  // namespace

#ifdef VEMO_MD5_LANES
namespace {

// The SIMD code is compiled for its instruction set by function attribute
// alone, so the program needs no -m flag and runs on any x86-64; which code
// runs is decided by the processor at run time.
#define VEMO_AVX2 __attribute__((target("avx2")))
#define VEMO_AVX512 __attribute__((target("avx512f")))

constexpr size_t kBlock = 64;

// Each step of MD5 waits on the one before, so one vector of lanes leaves
// the processor idle most of the time; the lanes are hashed in groups of
// one vector each, whose steps are interleaved, so that one group's steps
// run while another's wait. Three: two leave it idle still, and with more
// the lanes that wait idle at the end of each call cost what they gain.
constexpr size_t kGroups = 3;

constexpr uint32_t kInitial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// RFC 1321's additive constants, one per step, and the rotations, four per
// round.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// ---- AVX2: groups of 8 lanes in a __m256i ----

// Keeps the compiler from folding a value into a longer sum: the terms of a
// step's sum that do not wait on the step before are added first, off the
// chain of the steps, which GCC's reassociation would otherwise lengthen.
VEMO_AVX2 inline void KeepApart(__m256i& v) { __asm__("" : "+x"(v)); }

VEMO_AVX2 inline __m256i Add(__m256i x, __m256i y) { return _mm256_add_epi32(x, y); }
// Adds `v` to the lanes' state words at `words`, as a block's end does.
VEMO_AVX2 inline void AddInto(uint32_t* words, __m256i v) {
  auto* p = reinterpret_cast<__m256i*>(words);
  _mm256_store_si256(p, Add(_mm256_load_si256(p), v));
}
VEMO_AVX2 inline __m256i Rotl(__m256i x, int n) {
  return _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - n));
}
// The round functions in forms with one operation fewer than RFC 1321's.
VEMO_AVX2 inline __m256i F(__m256i b, __m256i c, __m256i d) {
  return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
}
VEMO_AVX2 inline __m256i G(__m256i b, __m256i c, __m256i d) {
  return _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)));
}
VEMO_AVX2 inline __m256i H(__m256i b, __m256i c, __m256i d) { return _mm256_xor_si256(_mm256_xor_si256(b, c), d); }
VEMO_AVX2 inline __m256i I(__m256i b, __m256i c, __m256i d) {
  return _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))));
}
// One step: the new b is b + ((a + f + word + sine) <<< shift), and a, c, d
// take the old d, b, c.
VEMO_AVX2 inline void Step(__m256i& a, __m256i& b, __m256i& c, __m256i& d, __m256i f, __m256i word, int step,
                           int shift) {
  __m256i early = Add(a, Add(word, _mm256_set1_epi32(static_cast<int>(kSine[step]))));
  KeepApart(early);
  __m256i sum = Add(early, f);
  a = d;
  d = c;
  c = b;
  b = Add(b, Rotl(sum, shift));
}

// words[j] gets word j of every lane's block: an 8x8 transpose of 32-bit
// words, made of in-lane unpacks and one 128-bit permute.
VEMO_AVX2 inline void LoadWords8(const unsigned char* const* blocks, size_t offset, __m256i* words) {
  __m256i r[8], t[8], u[8];
#pragma GCC unroll 16
  for (int l = 0; l < 8; ++l) r[l] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks[l] + offset));
#pragma GCC unroll 16
  for (int l = 0; l < 8; l += 2) {
    t[l] = _mm256_unpacklo_epi32(r[l], r[l + 1]);
    t[l + 1] = _mm256_unpackhi_epi32(r[l], r[l + 1]);
  }
#pragma GCC unroll 16
  for (int k = 0; k < 8; k += 4) {
    u[k] = _mm256_unpacklo_epi64(t[k], t[k + 2]);
    u[k + 1] = _mm256_unpackhi_epi64(t[k], t[k + 2]);
    u[k + 2] = _mm256_unpacklo_epi64(t[k + 1], t[k + 3]);
    u[k + 3] = _mm256_unpackhi_epi64(t[k + 1], t[k + 3]);
  }
  // u[j] holds word j (low half) and word j + 4 (high half) of lanes 0-3,
  // u[j + 4] the same of lanes 4-7.
#pragma GCC unroll 16
  for (int j = 0; j < 4; ++j) {
    words[j] = _mm256_permute2x128_si256(u[j], u[j + 4], 0x20);
    words[j + 4] = _mm256_permute2x128_si256(u[j], u[j + 4], 0x31);
  }
}

// One 64-byte block for every lane of every group; `state` is a, b, c, d
// of each lane. The loops are unrolled so that every step's word, constant
// and shift are known at compile time.
VEMO_AVX2 void CompressAvx2(uint32_t (&state)[4][kGroups * 8], const unsigned char* const* blocks) {
  __m256i m[kGroups][16], a[kGroups], b[kGroups], c[kGroups], d[kGroups];
#pragma GCC unroll 4
  for (size_t g = 0; g < kGroups; ++g) {
    LoadWords8(blocks + 8 * g, 0, m[g]);
    LoadWords8(blocks + 8 * g, 32, m[g] + 8);
    a[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(state[0] + 8 * g));
    b[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(state[1] + 8 * g));
    c[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(state[2] + 8 * g));
    d[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(state[3] + 8 * g));
  }
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i)
#pragma GCC unroll 4
    for (size_t g = 0; g < kGroups; ++g)
      Step(a[g], b[g], c[g], d[g], F(b[g], c[g], d[g]), m[g][i], i, kShift[0][i % 4]);
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i)
#pragma GCC unroll 4
    for (size_t g = 0; g < kGroups; ++g)
      Step(a[g], b[g], c[g], d[g], G(b[g], c[g], d[g]), m[g][(1 + 5 * i) % 16], 16 + i, kShift[1][i % 4]);
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i)
#pragma GCC unroll 4
    for (size_t g = 0; g < kGroups; ++g)
      Step(a[g], b[g], c[g], d[g], H(b[g], c[g], d[g]), m[g][(5 + 3 * i) % 16], 32 + i, kShift[2][i % 4]);
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i)
#pragma GCC unroll 4
    for (size_t g = 0; g < kGroups; ++g)
      Step(a[g], b[g], c[g], d[g], I(b[g], c[g], d[g]), m[g][(7 * i) % 16], 48 + i, kShift[3][i % 4]);
#pragma GCC unroll 4
  for (size_t g = 0; g < kGroups; ++g) {
    AddInto(state[0] + 8 * g, a[g]);
    AddInto(state[1] + 8 * g, b[g]);
    AddInto(state[2] + 8 * g, c[g]);
    AddInto(state[3] + 8 * g, d[g]);
  }
}

// ---- AVX-512: groups of 16 lanes in a __m512i, the same steps ----

// GCC 12's AVX-512 header makes its "undefined" vectors by initializing them
// from themselves, which -Wuninitialized reports wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"

VEMO_AVX512 inline void KeepApart(__m512i& v) { __asm__("" : "+v"(v)); }
VEMO_AVX512 inline __m512i Add(__m512i x, __m512i y) { return _mm512_add_epi32(x, y); }
VEMO_AVX512 inline void AddInto(uint32_t* words, __m512i v) {
  _mm512_store_si512(words, Add(_mm512_load_si512(words), v));
}
VEMO_AVX512 inline __m512i Rotl(__m512i x, int n) { return _mm512_rolv_epi32(x, _mm512_set1_epi32(n)); }
// Each round function is one ternary-logic instruction; the immediate is its
// truth table over (b, c, d).
VEMO_AVX512 inline __m512i F(__m512i b, __m512i c, __m512i d) { return _mm512_ternarylogic_epi32(b, c, d, 0xca); }
VEMO_AVX512 inline __m512i G(__m512i b, __m512i c, __m512i d) { return _mm512_ternarylogic_epi32(b, c, d, 0xe4); }
VEMO_AVX512 inline __m512i H(__m512i b, __m512i c, __m512i d) { return _mm512_ternarylogic_epi32(b, c, d, 0x96); }
VEMO_AVX512 inline __m512i I(__m512i b, __m512i c, __m512i d) { return _mm512_ternarylogic_epi32(b, c, d, 0x39); }
VEMO_AVX512 inline void Step(__m512i& a, __m512i& b, __m512i& c, __m512i& d, __m512i f, __m512i word, int step,
                             int shift) {
  __m512i early = Add(a, Add(word, _mm512_set1_epi32(static_cast<int>(kSine[step]))));
  KeepApart(early);
  __m512i sum = Add(early, f);
  a = d;
  d = c;
  c = b;
  b = Add(b, Rotl(sum, shift));
}

// words[j] gets word j of every lane's block: a 16x16 transpose. After the
// two unpack stages x[4 * m + p] holds, in its 128-bit quarter q, word
// 4 * q + p of lanes 4 * m .. 4 * m + 3; two shuffles of quarters finish it.
VEMO_AVX512 inline void LoadWords16(const unsigned char* const* blocks, __m512i* words) {
  __m512i r[16], t[16], x[16];
#pragma GCC unroll 16
  for (int l = 0; l < 16; ++l) r[l] = _mm512_loadu_si512(blocks[l]);
#pragma GCC unroll 16
  for (int l = 0; l < 16; l += 2) {
    t[l] = _mm512_unpacklo_epi32(r[l], r[l + 1]);
    t[l + 1] = _mm512_unpackhi_epi32(r[l], r[l + 1]);
  }
#pragma GCC unroll 16
  for (size_t m = 0; m < 4; ++m) {
    x[4 * m] = _mm512_unpacklo_epi64(t[4 * m], t[4 * m + 2]);
    x[4 * m + 1] = _mm512_unpackhi_epi64(t[4 * m], t[4 * m + 2]);
    x[4 * m + 2] = _mm512_unpacklo_epi64(t[4 * m + 1], t[4 * m + 3]);
    x[4 * m + 3] = _mm512_unpackhi_epi64(t[4 * m + 1], t[4 * m + 3]);
  }
#pragma GCC unroll 16
  for (int p = 0; p < 4; ++p) {
    __m512i y0 = _mm512_shuffle_i32x4(x[p], x[4 + p], 0x44);
    __m512i y1 = _mm512_shuffle_i32x4(x[p], x[4 + p], 0xee);
    __m512i y2 = _mm512_shuffle_i32x4(x[8 + p], x[12 + p], 0x44);
    __m512i y3 = _mm512_shuffle_i32x4(x[8 + p], x[12 + p], 0xee);
    words[p] = _mm512_shuffle_i32x4(y0, y2, 0x88);
    words[4 + p] = _mm512_shuffle_i32x4(y0, y2, 0xdd);
    words[8 + p] = _mm512_shuffle_i32x4(y1, y3, 0x88);
    words[12 + p] = _mm512_shuffle_i32x4(y1, y3, 0xdd);
  }
}

VEMO_AVX512 void CompressAvx512(uint32_t (&state)[4][kGroups * 16], const unsigned char* const* blocks) {
  __m512i m[kGroups][16], a[kGroups], b[kGroups], c[kGroups], d[kGroups];
#pragma GCC unroll 4
  for (size_t g = 0; g < kGroups; ++g) {
    LoadWords16(blocks + 16 * g, m[g]);
    a[g] = _mm512_load_si512(reinterpret_cast<const __m512i*>(state[0] + 16 * g));
    b[g] = _mm512_load_si512(reinterpret_cast<const __m512i*>(state[1] + 16 * g));
    c[g] = _mm512_load_si512(reinterpret_cast<const __m512i*>(state[2] + 16 * g));
    d[g] = _mm512_load_si512(reinterpret_cast<const __m512i*>(state[3] + 16 * g));
  }
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i)
#pragma GCC unroll 4
    for (size_t g = 0; g < kGroups; ++g)
      Step(a[g], b[g], c[g], d[g], F(b[g], c[g], d[g]), m[g][i], i, kShift[0][i % 4]);
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i)
#pragma GCC unroll 4
    for (size_t g = 0; g < kGroups; ++g)
      Step(a[g], b[g], c[g], d[g], G(b[g], c[g], d[g]), m[g][(1 + 5 * i) % 16], 16 + i, kShift[1][i % 4]);
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i)
#pragma GCC unroll 4
    for (size_t g = 0; g < kGroups; ++g)
      Step(a[g], b[g], c[g], d[g], H(b[g], c[g], d[g]), m[g][(5 + 3 * i) % 16], 32 + i, kShift[2][i % 4]);
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i)
#pragma GCC unroll 4
    for (size_t g = 0; g < kGroups; ++g)
      Step(a[g], b[g], c[g], d[g], I(b[g], c[g], d[g]), m[g][(7 * i) % 16], 48 + i, kShift[3][i % 4]);
#pragma GCC unroll 4
  for (size_t g = 0; g < kGroups; ++g) {
    AddInto(state[0] + 16 * g, a[g]);
    AddInto(state[1] + 16 * g, b[g]);
    AddInto(state[2] + 16 * g, c[g]);
    AddInto(state[3] + 16 * g, d[g]);
  }
}

#pragma GCC diagnostic pop

// ---- The lanes, whatever their width ----

// The lanes' walks through their texts, one array for each field, so that
// the step from one block to the next is a short loop over all lanes. A
// lane reads its text's whole blocks where they lie, then jumps to the one
// or two blocks of its end, built here with MD5's padding; both runs are
// contiguous, so between those two turns a lane only moves on by a block.
template <size_t kLanes>
class Lanes {
 public:
  explicit Lanes(const std::string_view* texts, size_t count) : texts_(texts), count_(count) {
    for (size_t lane = 0; lane < kLanes; ++lane) TakeNextText(lane);
  }

  bool Busy() const { return busy_ > 0; }
  uint32_t (&State())[4][kLanes] { return state_; }
  const unsigned char* const* Blocks() const { return blocks_; }

  // After a block of every lane: moves each on, and deals with the lanes
  // whose turn it is, writing the digests of those that are done.
  void Advance(Digest* out) {
    uint64_t turns = 0;
    for (size_t lane = 0; lane < kLanes; ++lane) {
      blocks_[lane] += stride_[lane];
      turns |= uint64_t{--left_[lane] == 0} << lane;
    }
    for (; turns != 0; turns &= turns - 1) {
      size_t lane = static_cast<size_t>(std::countr_zero(turns));
      if (index_[lane] == kIdle) {
        left_[lane] = kNever;
      } else if (tail_blocks_[lane] > 0) {
        EnterTail(lane);
      } else {
        // The digest is a, b, c, d, each little-endian, as x86 stores them.
        Digest& digest = out[index_[lane]];
        for (size_t k = 0; k < 4; ++k) std::memcpy(digest.bytes.data() + 4 * k, &state_[k][lane], 4);
        --busy_;
        TakeNextText(lane);
      }
    }
  }

 private:
  static constexpr size_t kIdle = SIZE_MAX;
  static constexpr uint32_t kNever = UINT32_MAX;
  static constexpr unsigned char kIdleBlock[kBlock] = {};

  void TakeNextText(size_t lane) {
    while (next_text_ < count_ && !Laned(texts_[next_text_])) ++next_text_;
    if (next_text_ == count_) {
      // Idle lanes hash a block of zeros for nothing until the last is done.
      index_[lane] = kIdle;
      blocks_[lane] = kIdleBlock;
      stride_[lane] = 0;
      left_[lane] = kNever;
      return;
    }
    std::string_view text = texts_[next_text_];
    index_[lane] = next_text_++;
    ++busy_;
    for (int k = 0; k < 4; ++k) state_[k][lane] = kInitial[k];
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t whole = text.size() / kBlock, rest = text.size() % kBlock;
    // The rest, the byte 0x80, zeros, and the length in bits as 8 bytes
    // little-endian ending a block: a second block when fewer than 9 bytes
    // are left after the rest.
    unsigned char* tail = tails_[lane];
    size_t tail_blocks = rest + 9 <= kBlock ? 1 : 2;
    // A fixed-size copy becomes a few vector stores; GCC turns a memset of
    // this size into a slow `rep stos`.
    static constexpr unsigned char kZeros[2 * kBlock] = {};
    std::memcpy(tail, kZeros, sizeof kZeros);
    if (rest > 0) std::memcpy(tail, bytes + whole * kBlock, rest);
    tail[rest] = 0x80;
    uint64_t bits = static_cast<uint64_t>(text.size()) * 8;
    std::memcpy(tail + tail_blocks * kBlock - 8, &bits, 8);  // x86 is little-endian
    tail_blocks_[lane] = static_cast<uint8_t>(tail_blocks);
    stride_[lane] = kBlock;
    if (whole == 0) {
      EnterTail(lane);
    } else {
      blocks_[lane] = bytes;
      left_[lane] = static_cast<uint32_t>(whole);
    }
  }
  void EnterTail(size_t lane) {
    blocks_[lane] = tails_[lane];
    left_[lane] = tail_blocks_[lane];
    tail_blocks_[lane] = 0;
  }

  const std::string_view* texts_;
  size_t count_;
  size_t next_text_ = 0;
  size_t busy_ = 0;
  alignas(64) uint32_t state_[4][kLanes] = {};
  const unsigned char* blocks_[kLanes];
  size_t stride_[kLanes];        // kBlock, or 0 for an idle lane
  uint32_t left_[kLanes];        // blocks before the lane's turn: its tail, or its end
  size_t index_[kLanes];         // of its text in the caller's array, or kIdle
  uint8_t tail_blocks_[kLanes];  // the blocks of its end, 0 once it is in them
  alignas(64) unsigned char tails_[kLanes][2 * kBlock];
};

// Hashes the texts that Laned() accepts, kLanes at a time. A lane whose text
// is done takes the next one at once, so texts of mixed lengths keep every
// lane busy until the last few.
template <size_t kLanes, void (*kCompress)(uint32_t (&)[4][kLanes], const unsigned char* const*)>
void HashInLanes(const std::string_view* texts, size_t count, Digest* out) {
  static_assert(kLanes <= 64, "a lane's turn is a bit of a 64-bit word");
  Lanes<kLanes> lanes(texts, count);
  while (lanes.Busy()) {
    kCompress(lanes.State(), lanes.Blocks());
    lanes.Advance(out);
  }
}

void Md5ManyAvx2(const std::string_view* texts, size_t count, Digest* out) {
  HashInLanes<kGroups * 8, CompressAvx2>(texts, count, out);
}
void Md5ManyAvx512(const std::string_view* texts, size_t count, Digest* out) {
  HashInLanes<kGroups * 16, CompressAvx512>(texts, count, out);
}

}  // namespace
#endif  // VEMO_MD5_LANES

bool Md5PathAvailable(Md5Path path) {
  switch (path) {
    case Md5Path::kScalar:
      return true;
    case Md5Path::kAvx2:
#ifdef VEMO_MD5_LANES
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
    case Md5Path::kAvx512:
#ifdef VEMO_MD5_LANES
      return __builtin_cpu_supports("avx512f");
#else
      return false;
#endif
  }
  return false;
}

Md5Path BestMd5Path() {
  static const Md5Path best = [] {
    for (Md5Path path : {Md5Path::kAvx512, Md5Path::kAvx2})
      if (Md5PathAvailable(path)) return path;
    return Md5Path::kScalar;
  }();
  return best;
}

void Md5Many(const std::string_view* texts, size_t count, Digest* out) { Md5Many(BestMd5Path(), texts, count, out); }

void Md5Many(Md5Path path, const std::string_view* texts, size_t count, Digest* out) {
  if (path == Md5Path::kScalar || !Md5PathAvailable(path)) return Md5OneByOne(texts, count, out);
  for (size_t i = 0; i < count; ++i)
    if (!Laned(texts[i])) out[i] = Md5Digest(texts[i]);
#ifdef VEMO_MD5_LANES
  if (path == Md5Path::kAvx2) Md5ManyAvx2(texts, count, out);
  if (path == Md5Path::kAvx512) Md5ManyAvx512(texts, count, out);
#endif
}
