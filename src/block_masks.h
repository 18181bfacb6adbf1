// Finding the bytes that end identifiers and rows. The table is looked at in
// blocks of 64 bytes, each turned into two bit masks at once; the row
// scanner then walks the bits. Working out a block does not depend on where
// the rows fall, so the processor can do it ahead of the walk instead of
// waiting on one search per row.
#ifndef TAMBRIL_BLOCK_MASKS_H_
#define TAMBRIL_BLOCK_MASKS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu.h"

inline bool is_line_break(char c) {
  return c == '\r' || c == '\n';
}

// An identifier ends at a TAB, a line break or a NUL, whichever comes first.
inline bool ends_identifier(char c) {
  return c == '\t' || c == '\r' || c == '\n' || c == '\0';
}

// The bytes an identifier may hold besides trailing spaces: ASCII letters,
// digits and '_', and every byte above 127, so that UTF-8 letters pass
// through to the compiler unchanged.
inline bool is_name_byte(char c) {
  unsigned char b = static_cast<unsigned char>(c);
  return b >= 128 || (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') || b == '_';
}

// Bit i describes byte i of a block.
struct BlockMasks {
  uint64_t breaks;  // CR or LF
  uint64_t ends;    // CR, LF, TAB or NUL
};

#if defined(TAMBRIL_LITTLE_ENDIAN) || defined(TAMBRIL_BIG_ENDIAN)
// Eight bytes at a time in a plain 64-bit word, for processors without the
// vector kernels: bit 7 of every byte of x that is zero, exactly (no carry
// crosses into the next byte).
inline uint64_t zero_bytes(uint64_t x) {
  const uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Bit 7 of byte i to bit i: each byte's bit lands in the top byte at its
// own place, and no two products meet.
inline uint64_t byte_bits(uint64_t high_bits) {
  return ((high_bits >> 7) * 0x0102040810204080ULL) >> 56;
}

inline BlockMasks block_masks_plain(const char* p) {
  const uint64_t kOnes = 0x0101010101010101ULL;
  BlockMasks masks = {0, 0};
  for (size_t i = 0; i < 8; ++i) {
    uint64_t x;
    memcpy(&x, p + 8 * i, sizeof x);
#if defined(TAMBRIL_BIG_ENDIAN)
    x = __builtin_bswap64(x);  // byte 0 in the low bits, as bit 0 of the masks
#endif
    uint64_t breaks = zero_bytes(x ^ (kOnes * '\r')) | zero_bytes(x ^ (kOnes * '\n'));
    uint64_t ends = breaks | zero_bytes(x ^ (kOnes * '\t')) | zero_bytes(x);
    masks.breaks |= byte_bits(breaks) << (8 * i);
    masks.ends |= byte_bits(ends) << (8 * i);
  }
  return masks;
}
#else
inline BlockMasks block_masks_plain(const char* p) {
  BlockMasks masks = {0, 0};
  for (int i = 0; i < 64; ++i) {
    if (is_line_break(p[i])) masks.breaks |= uint64_t{1} << i;
    if (ends_identifier(p[i])) masks.ends |= uint64_t{1} << i;
  }
  return masks;
}
#endif

// Bit i set where byte i of the 32 bytes at p is not a name byte. An
// identifier's bytes are looked at this way 32 at a time, so that a valid
// one costs a few instructions whatever its length.
inline uint32_t other_bytes_plain(const char* p) {
  uint32_t others = 0;
  for (int i = 0; i < 32; ++i) others |= static_cast<uint32_t>(!is_name_byte(p[i])) << i;
  return others;
}

#if defined(TAMBRIL_HAVE_X86_KERNELS)
// Built for SSE2 and AVX2 whatever the compiler's baseline, so that 32-bit
// x86 gets them too; callers check cpu_has_sse2() or cpu_has_avx2() first
// and are built for the same instruction set, so that these are inlined
// there.
TAMBRIL_TARGET("sse2") inline BlockMasks block_masks_sse2(const char* p) {
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i nul = _mm_setzero_si128();
  BlockMasks masks = {0, 0};
  for (size_t i = 0; i < 4; ++i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    __m128i breaks = _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf));
    __m128i ends =
        _mm_or_si128(breaks, _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, nul)));
    masks.breaks |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(breaks)))
                    << (16 * i);
    masks.ends |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(ends))) << (16 * i);
  }
  return masks;
}

// The same, 32 bytes a step. All four end bytes are below 16, so one table
// lookup by the low four bits and one compare classify a byte: the table
// holds the byte itself where it is an end byte and 0xff (which no byte
// below 16 equals, and which a byte with the high bit set looks up as 0)
// where it is not.
TAMBRIL_TARGET("avx2") inline uint32_t avx2_class_bits(__m256i bytes, __m256i table) {
  return static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, bytes), bytes)));
}

TAMBRIL_TARGET("avx2") inline BlockMasks block_masks_avx2(const char* p) {
  const __m256i breaks_table =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, '\n', -1, -1, '\r', -1, -1,  //
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, '\n', -1, -1, '\r', -1, -1);
  const __m256i ends_table =
      _mm256_setr_epi8(0, -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', -1, -1, '\r', -1, -1,  //
                       0, -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', -1, -1, '\r', -1, -1);
  __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  BlockMasks masks;
  masks.breaks = avx2_class_bits(low, breaks_table) |
                 static_cast<uint64_t>(avx2_class_bits(high, breaks_table)) << 32;
  masks.ends = avx2_class_bits(low, ends_table) |
               static_cast<uint64_t>(avx2_class_bits(high, ends_table)) << 32;
  return masks;
}

// Unsigned ranges by signed compares: x - low, its top bit flipped, is below
// -128 + count exactly when x is one of the count values from low on.
TAMBRIL_TARGET("sse2") inline __m128i sse2_in_range(__m128i x, char low, int count) {
  const __m128i flipped = _mm_xor_si128(_mm_sub_epi8(x, _mm_set1_epi8(low)), _mm_set1_epi8(-128));
  return _mm_cmplt_epi8(flipped, _mm_set1_epi8(static_cast<char>(-128 + count)));
}

TAMBRIL_TARGET("sse2") inline uint32_t other_bytes_sse2(const char* p) {
  uint32_t names = 0;
  for (size_t i = 0; i < 2; ++i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    __m128i high = _mm_cmplt_epi8(v, _mm_setzero_si128());
    __m128i digit = sse2_in_range(v, '0', 10);
    __m128i letter = sse2_in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 26);
    __m128i underscore = _mm_cmpeq_epi8(v, _mm_set1_epi8('_'));
    __m128i name = _mm_or_si128(_mm_or_si128(high, digit), _mm_or_si128(letter, underscore));
    names |= static_cast<uint32_t>(_mm_movemask_epi8(name)) << (16 * i);
  }
  return ~names;
}

// The same with two lookups, by each half of the byte: the tables give the
// classes of byte a half-byte value can begin or end, and a byte is a name
// byte when its two halves share one. The classes: digits (high half 3, low
// 0 to 9), A-O and a-o (4 and 6, 1 to F), P-Z and p-z (5 and 7, 0 to A),
// '_' (5, F) and bytes above 127 (8 to F, any).
TAMBRIL_TARGET("avx2") inline uint32_t other_bytes_avx2(const char* p) {
  const __m256i by_low =
      _mm256_setr_epi8(21, 23, 23, 23, 23, 23, 23, 23, 23, 23, 22, 18, 18, 18, 18, 26,  //
                       21, 23, 23, 23, 23, 23, 23, 23, 23, 23, 22, 18, 18, 18, 18, 26);
  const __m256i by_high = _mm256_setr_epi8(0, 0, 0, 1, 2, 12, 2, 4, 16, 16, 16, 16, 16, 16, 16, 16,
                                           //
                                           0, 0, 0, 1, 2, 12, 2, 4, 16, 16, 16, 16, 16, 16, 16, 16);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i low = _mm256_shuffle_epi8(by_low, _mm256_and_si256(v, nibble));
  __m256i high = _mm256_shuffle_epi8(by_high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  __m256i none = _mm256_cmpeq_epi8(_mm256_and_si256(low, high), _mm256_setzero_si256());
  return static_cast<uint32_t>(_mm256_movemask_epi8(none));
}
#endif

#endif  // TAMBRIL_BLOCK_MASKS_H_
