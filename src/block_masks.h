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
#endif

#endif  // TAMBRIL_BLOCK_MASKS_H_
