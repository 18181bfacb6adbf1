// The two searches the row scanner spends its time in. SSE2 looks at 16
// bytes a step where the compiler offers it; the plain loops are the
// reference and the fallback.
#ifndef TAMBRIL_BYTE_SEARCH_H_
#define TAMBRIL_BYTE_SEARCH_H_

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

inline bool is_line_break(char c) { return c == '\r' || c == '\n'; }

// The identifier ends at a TAB, a line break or a NUL, whichever comes first.
inline bool ends_identifier(char c) { return c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

#if defined(__SSE2__)
inline int sse2_first(int mask) { return __builtin_ctz(static_cast<unsigned>(mask)); }
#endif

// First line-break byte in [p, end), or end.
inline const char* find_line_break(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (mask) return p + sse2_first(mask);
    p += 16;
  }
#endif
  while (p < end && !is_line_break(*p)) ++p;
  return p;
}

// First byte in [p, end) that ends an identifier, or end.
inline const char* find_identifier_end(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i nul = _mm_setzero_si128();
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, nul)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    int mask = _mm_movemask_epi8(hit);
    if (mask) return p + sse2_first(mask);
    p += 16;
  }
#endif
  while (p < end && !ends_identifier(*p)) ++p;
  return p;
}

#endif  // TAMBRIL_BYTE_SEARCH_H_
