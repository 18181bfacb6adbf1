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

constexpr bool is_line_break(char c) {
  return c == '\r' || c == '\n';
}

// An identifier ends at a TAB, a line break or a NUL, whichever comes first.
constexpr bool ends_identifier(char c) {
  return c == '\t' || c == '\r' || c == '\n' || c == '\0';
}

// The bytes of an identifier, but for trailing spaces: ASCII letters,
// digits and '_', and every byte above 127, so that UTF-8 letters pass
// through to the compiler unchanged.
constexpr bool is_name_byte(char c) {
  unsigned char b = static_cast<unsigned char>(c);
  return b >= 128 || (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') || b == '_';
}

// Bit i describes byte i of a block. An identifier runs to its first stop:
// the stop ends it, or it is followed by spaces to its end, or it is not a
// C name. Finding that one bit also checks every byte before it.
struct BlockMasks {
  uint64_t breaks;  // CR or LF
  uint64_t stops;   // every byte that is not a name byte, the end bytes too
};

// The plain kernel reads eight bytes as one word, byte 0 in the low bits.
#if !defined(TAMBRIL_LITTLE_ENDIAN)
#error "the plain kernel is written for little-endian processors"
#endif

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

// Bit 7 of every byte of x that is a name byte. Ranges are told by adding:
// with bit 7 of y clear, y + (128 - low) sets it exactly when y >= low, and
// no sum carries into the next byte.
inline uint64_t name_bytes(uint64_t x) {
  const uint64_t kOnes = 0x0101010101010101ULL;
  const uint64_t kHigh = kOnes * 0x80;
  const uint64_t y = x & ~kHigh;
  const uint64_t lower = y | (kOnes * 0x20);
  const uint64_t digit = (y + kOnes * (0x80 - '0')) & ~(y + kOnes * (0x80 - '9' - 1));
  const uint64_t letter = (lower + kOnes * (0x80 - 'a')) & ~(lower + kOnes * (0x80 - 'z' - 1));
  return ((x | digit | letter) & kHigh) | zero_bytes(x ^ (kOnes * '_'));
}

inline uint64_t break_bits_plain(const char* p) {
  const uint64_t kOnes = 0x0101010101010101ULL;
  uint64_t bits = 0;
  for (size_t i = 0; i < 8; ++i) {
    uint64_t x;
    memcpy(&x, p + 8 * i, sizeof x);
    bits |= byte_bits(zero_bytes(x ^ (kOnes * '\r')) | zero_bytes(x ^ (kOnes * '\n'))) << (8 * i);
  }
  return bits;
}

inline uint64_t stop_bits_plain(const char* p) {
  const uint64_t kOnes = 0x0101010101010101ULL;
  uint64_t bits = 0;
  for (size_t i = 0; i < 8; ++i) {
    uint64_t x;
    memcpy(&x, p + 8 * i, sizeof x);
    bits |= byte_bits(~name_bytes(x) & (kOnes * 0x80)) << (8 * i);
  }
  return bits;
}

inline BlockMasks block_masks_plain(const char* p) {
  return BlockMasks{break_bits_plain(p), stop_bits_plain(p)};
}

#if defined(TAMBRIL_HAVE_X86_KERNELS)
// Built for SSE2 and AVX2 whatever the compiler's baseline, so that 32-bit
// x86 gets them too; callers check cpu_has_sse2() or cpu_has_avx2() first
// and are built for the same instruction set, so that these are inlined
// there.
// Unsigned ranges by signed compares: x - low, its top bit flipped, is below
// -128 + count exactly when x is one of the count values from low on.
TAMBRIL_TARGET("sse2") inline __m128i sse2_in_range(__m128i x, char low, int count) {
  const __m128i flipped = _mm_xor_si128(_mm_sub_epi8(x, _mm_set1_epi8(low)), _mm_set1_epi8(-128));
  return _mm_cmplt_epi8(flipped, _mm_set1_epi8(static_cast<char>(-128 + count)));
}

TAMBRIL_TARGET("sse2") inline uint64_t break_bits_sse2(const char* p) {
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  uint64_t bits = 0;
  for (size_t i = 0; i < 4; ++i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    __m128i breaks = _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf));
    bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(breaks))) << (16 * i);
  }
  return bits;
}

TAMBRIL_TARGET("sse2") inline uint64_t stop_bits_sse2(const char* p) {
  uint64_t bits = 0;
  for (size_t i = 0; i < 4; ++i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    __m128i high = _mm_cmplt_epi8(v, _mm_setzero_si128());
    __m128i digit = sse2_in_range(v, '0', 10);
    __m128i letter = sse2_in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 26);
    __m128i underscore = _mm_cmpeq_epi8(v, _mm_set1_epi8('_'));
    __m128i name = _mm_or_si128(_mm_or_si128(high, digit), _mm_or_si128(letter, underscore));
    bits |= static_cast<uint64_t>(static_cast<uint16_t>(~_mm_movemask_epi8(name))) << (16 * i);
  }
  return bits;
}

TAMBRIL_TARGET("sse2") inline BlockMasks block_masks_sse2(const char* p) {
  return BlockMasks{break_bits_sse2(p), stop_bits_sse2(p)};
}

// The same, 32 bytes a step. Both line breaks are below 16, so one table
// lookup by the low four bits and one compare find them: the table holds
// the byte itself where it is a line break and 0xff (which no byte below 16
// equals, and which a byte with the high bit set looks up as 0) where it is
// not. One row of it per 16-byte lane, for the AVX2 and AVX-512 kernels.
struct BreakLookup {
  alignas(64) char bytes[64];
};
constexpr BreakLookup make_break_lookup() {
  BreakLookup lookup{};
  for (int i = 0; i < 64; ++i) {
    char low = static_cast<char>(i % 16);
    lookup.bytes[i] = is_line_break(low) ? low : static_cast<char>(-1);
  }
  return lookup;
}
constexpr BreakLookup kBreakLookup = make_break_lookup();

TAMBRIL_TARGET("avx2") inline uint32_t avx2_break_bits(__m256i bytes) {
  const __m256i breaks_table =
      _mm256_load_si256(reinterpret_cast<const __m256i*>(kBreakLookup.bytes));
  return static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(breaks_table, bytes), bytes)));
}

// Stops by a lookup on each half of the byte: the tables give the classes of
// stop that a half-byte value can begin or end, and a byte is a stop when its
// halves share one. The classes: 0x00 to 0x2f (high half 0 to 2, any low),
// ":;<=>?" (3, A to F), "@" and "`" (4 and 6, 0), "[\\]^" (5, B to E) and
// "{|}~" and DEL (7, B to F). A byte above 127 looks up 0 by its low half,
// as the instruction gives for such a byte, so it is never a stop. One more
// class, in the top bit, is CR and LF (0, A and D): the block walk takes its
// line breaks from the same lookups, by the top bit of each byte.
TAMBRIL_TARGET("avx2") inline __m256i avx2_stop_classes(__m256i bytes) {
  const char kBreakLF = static_cast<char>(0x83);
  const char kBreakCR = static_cast<char>(0x9b);
  const char kBreakHigh = static_cast<char>(0x81);
  const __m256i by_low =
      _mm256_setr_epi8(5, 1, 1, 1, 1, 1, 1, 1, 1, 1, kBreakLF, 27, 27, kBreakCR, 27, 19,  //
                       5, 1, 1, 1, 1, 1, 1, 1, 1, 1, kBreakLF, 27, 27, kBreakCR, 27, 19);
  const __m256i by_high =
      _mm256_setr_epi8(kBreakHigh, 1, 1, 2, 4, 8, 4, 16, 0, 0, 0, 0, 0, 0, 0, 0,  //
                       kBreakHigh, 1, 1, 2, 4, 8, 4, 16, 0, 0, 0, 0, 0, 0, 0, 0);
  __m256i low = _mm256_shuffle_epi8(by_low, bytes);
  __m256i high = _mm256_shuffle_epi8(
      by_high, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0f)));
  return _mm256_and_si256(low, high);
}

// The bytes that are not stops, from their classes.
TAMBRIL_TARGET("avx2") inline uint64_t avx2_name_bits(__m256i classes) {
  return static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(classes, _mm256_setzero_si256())));
}

TAMBRIL_TARGET("avx2") inline uint64_t break_bits_avx2(const char* p) {
  __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  return avx2_break_bits(low) | static_cast<uint64_t>(avx2_break_bits(high)) << 32;
}

TAMBRIL_TARGET("avx2") inline uint64_t stop_bits_avx2(const char* p) {
  __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  return ~(avx2_name_bits(avx2_stop_classes(low)) | avx2_name_bits(avx2_stop_classes(high)) << 32);
}

TAMBRIL_TARGET("avx2") inline BlockMasks block_masks_avx2(const char* p) {
  __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  __m256i low_classes = avx2_stop_classes(low);
  __m256i high_classes = avx2_stop_classes(high);
  BlockMasks masks;
  masks.breaks = static_cast<uint32_t>(_mm256_movemask_epi8(low_classes)) |
                 static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high_classes)))
                     << 32;
  masks.stops = ~(avx2_name_bits(low_classes) | avx2_name_bits(high_classes) << 32);
  return masks;
}
#endif

#if defined(TAMBRIL_HAVE_AVX512_KERNEL)
// The same, 64 bytes a step, into mask registers. One lookup by the low
// seven bits of each byte (a byte permute over two registers) gives its
// class from a table of the 128 ASCII bytes; a byte above 127 is a name
// byte of no class. Each mask is then one instruction.
struct AsciiClasses {
  alignas(64) char bytes[128];  // 0x80 for CR and LF, 1 for every other stop
};
constexpr AsciiClasses make_ascii_classes() {
  AsciiClasses classes{};
  for (int c = 0; c < 128; ++c) {
    const char byte = static_cast<char>(c);
    const char kBreak = static_cast<char>(0x80);
    const char kStop = 1;
    classes.bytes[c] = is_line_break(byte) ? kBreak : is_name_byte(byte) ? '\0' : kStop;
  }
  return classes;
}
constexpr AsciiClasses kAsciiClasses = make_ascii_classes();

#define TAMBRIL_AVX512 "avx512f,avx512bw,avx512vbmi"

TAMBRIL_TARGET(TAMBRIL_AVX512) inline __m512i avx512_classes(const char* p) {
  __m512i bytes = _mm512_loadu_si512(p);
  __mmask64 ascii = _mm512_cmpge_epi8_mask(bytes, _mm512_setzero_si512());
  return _mm512_maskz_permutex2var_epi8(ascii, _mm512_load_si512(kAsciiClasses.bytes), bytes,
                                        _mm512_load_si512(kAsciiClasses.bytes + 64));
}

// Line breaks by the lookup of avx2_break_bits(), in all four lanes.
TAMBRIL_TARGET(TAMBRIL_AVX512) inline uint64_t break_bits_avx512(const char* p) {
  __m512i bytes = _mm512_loadu_si512(p);
  return _cvtmask64_u64(_mm512_cmpeq_epi8_mask(
      _mm512_shuffle_epi8(_mm512_load_si512(kBreakLookup.bytes), bytes), bytes));
}

TAMBRIL_TARGET(TAMBRIL_AVX512) inline uint64_t stop_bits_avx512(const char* p) {
  __m512i classes = avx512_classes(p);
  return _cvtmask64_u64(_mm512_test_epi8_mask(classes, classes));
}

TAMBRIL_TARGET(TAMBRIL_AVX512) inline BlockMasks block_masks_avx512(const char* p) {
  __m512i classes = avx512_classes(p);
  return BlockMasks{_cvtmask64_u64(_mm512_movepi8_mask(classes)),
                    _cvtmask64_u64(_mm512_test_epi8_mask(classes, classes))};
}
#endif

#endif  // TAMBRIL_BLOCK_MASKS_H_
