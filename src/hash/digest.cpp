#include "hash/digest.h"

// The low-level MD5 calls are deprecated in OpenSSL 3 in favour of EVP, which
// costs a fetched-digest indirection per text; on the short texts of sequence
// collections that overhead is measurable, so we accept this one deprecation.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <algorithm>

namespace {

struct BaseTables {
  std::array<char, 256> forward;
  std::array<char, 256> complement;
};

constexpr BaseTables MakeBaseTables() {
  BaseTables tables{};
  for (int i = 0; i < 256; ++i) {
    tables.forward[i] = static_cast<char>(i);
    tables.complement[i] = static_cast<char>(i);
  }
  constexpr const char* kPairs[] = {"AT", "CG", "GC", "TA", "UA", "RY", "YR", "KM",
                                    "MK", "BV", "VB", "DH", "HD", "SS", "WW", "NN"};
  for (const char* pair : kPairs) {
    char upper = pair[0];
    char lower = static_cast<char>(upper - 'A' + 'a');
    char self = upper == 'U' ? 'T' : upper;
    for (char letter : {upper, lower}) {
      tables.forward[static_cast<unsigned char>(letter)] = self;
      tables.complement[static_cast<unsigned char>(letter)] = pair[1];
    }
  }
  return tables;
}

constexpr BaseTables kBases = MakeBaseTables();

inline char Forward(unsigned char c) { return kBases.forward[c]; }
inline char Complement(unsigned char c) { return kBases.complement[c]; }

// Digests F(S) or R(S) through a small fixed buffer, so no copy of the text
// is ever held whole, whatever its length.
Digest DigestStrand(std::string_view text, bool forward) {
  constexpr size_t kChunk = 16384;
  char chunk[kChunk];
  MD5_CTX context;
  MD5_Init(&context);
  for (size_t done = 0; done < text.size();) {
    size_t n = std::min(kChunk, text.size() - done);
    // R(S) starts with the complement of S's end.
    WriteStrand(forward ? text.substr(done, n) : text.substr(text.size() - done - n, n), forward, chunk);
    MD5_Update(&context, chunk, n);
    done += n;
  }
  Digest digest;
  MD5_Final(digest.bytes.data(), &context);
  return digest;
}

}  // namespace

Digest Md5Digest(std::string_view text) {
  Digest digest;
  MD5(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.bytes.data());
  return digest;
}

std::string DigestText(const Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(32, '0');
  for (size_t i = 0; i < digest.bytes.size(); ++i) {
    text[2 * i] = kHex[digest.bytes[i] >> 4];
    text[2 * i + 1] = kHex[digest.bytes[i] & 15];
  }
  return text;
}

char ForwardBase(char c) { return Forward(static_cast<unsigned char>(c)); }
char ComplementBase(char c) { return Complement(static_cast<unsigned char>(c)); }

bool ForwardIsSmaller(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0, j = text.size(); i < text.size(); ++i) {
    unsigned char f = static_cast<unsigned char>(Forward(bytes[i]));
    unsigned char r = static_cast<unsigned char>(Complement(bytes[--j]));
    if (f != r) return f < r;
  }
  return true;
}

void WriteStrand(std::string_view text, bool forward, char* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  if (forward) {
    for (size_t k = 0; k < text.size(); ++k) out[k] = Forward(bytes[k]);
  } else {
    const unsigned char* from = bytes + text.size();
    for (size_t k = 0; k < text.size(); ++k) out[k] = Complement(*--from);
  }
}

Digest CanonicalKey(std::string_view text, bool* reverse) {
  bool forward = ForwardIsSmaller(text);
  if (reverse != nullptr) *reverse = !forward;
  return DigestStrand(text, forward);
}
