// Keys of sequence texts: MD5 digests, and the strand-independent key used
// when reverse complements count as duplicates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// The 16 bytes of an MD5 digest. Two digests are equal exactly when their
// 32-digit hexadecimal texts are.
struct Digest {
  std::array<unsigned char, 16> bytes;
  // Two word compares, not a call to memcmp: this runs once per record.
  bool operator==(const Digest& other) const {
    uint64_t a[2], b[2];
    std::memcpy(a, bytes.data(), sizeof a);
    std::memcpy(b, other.bytes.data(), sizeof b);
    return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
  }
};

// MD5 output is already uniform, so eight of its bytes are the hash; the
// marker tells Boost's flat containers not to mix it again. They are the
// middle eight: shards and partitions take the first eight modulo their
// count, which would fix the low bits a flat table compares first, and the
// tables of a key set take the last.
struct DigestHash {
  using is_avalanching = void;
  size_t operator()(const Digest& digest) const noexcept {
    uint64_t middle;
    std::memcpy(&middle, digest.bytes.data() + 4, sizeof middle);
    return static_cast<size_t>(middle);
  }
};

// The MD5 digest of the bytes of `text`.
Digest Md5Digest(std::string_view text);

// The digest as 32 lowercase hexadecimal digits, two per byte in order.
std::string DigestText(const Digest& digest);

// S with every nucleotide letter in upper case (U written as T): F(S).
// Bytes that are no nucleotide letter stay as they are.
char ForwardBase(char c);
// The complement of one byte through the same letters, in upper case.
char ComplementBase(char c);

// Whether F(S) comes before its reverse complement R(S) in byte order, or
// equals it.
bool ForwardIsSmaller(std::string_view text);
// Writes F(S), or R(S) when not `forward`, to the text.size() bytes at `out`.
void WriteStrand(std::string_view text, bool forward, char* out);

// The key of a text that is the same for both strands of a molecule: the MD5
// of the smaller (in byte order) of F(S) and R(S).
// `reverse`, if given, tells whether R(S) was taken (false when they are equal).
Digest CanonicalKey(std::string_view text, bool* reverse = nullptr);

// The key of a record's text: its MD5, or with `revcomp` its canonical key.
inline Digest RecordKey(std::string_view text, bool revcomp, bool* reverse = nullptr) {
  if (revcomp) return CanonicalKey(text, reverse);
  if (reverse != nullptr) *reverse = false;
  return Md5Digest(text);
}
