// Many MD5 digests at once on one core. MD5 is one long chain of dependent
// steps, so a single digest leaves most of a vector unit idle; here each
// 32-bit SIMD lane walks its own text, 24 (AVX2) or 48 (AVX-512) at a time.
// That pays for the many short texts of sequence collections; long texts
// still go to OpenSSL one at a time.
#pragma once

#include <cstddef>
#include <string_view>

#include "hash/digest.h"

enum class Md5Path {
  kScalar,  // OpenSSL, one text after the other: runs everywhere
  kAvx2,    // 24 lanes
  kAvx512,  // 48 lanes (AVX-512F)
};

// Whether this build and this processor can run `path`.
bool Md5PathAvailable(Md5Path path);

// The fastest path available here, chosen once per process.
Md5Path BestMd5Path();

// The longest text hashed in a lane; longer ones go to OpenSSL. A lane
// keeps its text to the end, so a text much longer than the rest of a call
// ends up hashing alone in a vector: in calls of 256 KiB (vemo's batches)
// the lanes stopped paying between 4 and 8 KiB.
constexpr size_t kMd5LaneMaxLength = 4096;

// Sets out[i] to Md5Digest(texts[i]) for every i below `count`.
void Md5Many(const std::string_view* texts, size_t count, Digest* out);

// The same on a given path; a path that is not available falls back to
// kScalar.
void Md5Many(Md5Path path, const std::string_view* texts, size_t count, Digest* out);
