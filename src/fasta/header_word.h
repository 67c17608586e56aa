// Where a header's first word ends, for both parsers.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The C locale's isspace, without the locale lookup.
inline bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether a NUL ends a word: the FASTA parser sees the NUL bytes of its
// input, the FASTQ parser is fed none.
enum class NulEndsWord { kNo, kYes };

// The first byte at or after `p` that ends a header's word, a blank (or a
// NUL, when it ends one), or `end`. Names run some 10 to 30 bytes: looked at
// 16 at a time (SSE2), not one by one, which on the protein set's headers
// was most of the header's cost.
template <NulEndsWord kNul>
inline const char* WordEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i tab_to_return = _mm_set1_epi8('\r' - '\t');
  while (end - p >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // '\t' to '\r' are the bytes whose distance above '\t', unsigned, is at
    // most '\r' - '\t'.
    __m128i above_tab = _mm_sub_epi8(bytes, tab);
    __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(above_tab, tab_to_return), above_tab);
    __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(bytes, space), controls);
    if constexpr (kNul == NulEndsWord::kYes) stops = _mm_or_si128(stops, _mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < end && !IsBlank(*p) && (kNul == NulEndsWord::kNo || *p != '\0')) ++p;
  return p;
}
