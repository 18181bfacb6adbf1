// The processor, as the scanner needs it, in the words of each compiler
// family (GCC and clang, Visual Studio's cl and clang-cl): which vector
// kernels it can run, a bit scan, inlining and prefetch hints, byte order.
#ifndef TAMBRIL_CPU_H_
#define TAMBRIL_CPU_H_

#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)) && \
    (defined(__GNUC__) || defined(_MSC_VER))
#define TAMBRIL_HAVE_X86_KERNELS 1
#if defined(_MSC_VER) && defined(__clang__)
// clang-cl declares the intrinsics only of the instruction sets the whole
// build may use (/arch); the kernels, built for theirs one function at a
// time, need the others declared too.
#pragma push_macro("__SSE__")
#pragma push_macro("__SSE2__")
#pragma push_macro("__AVX__")
#pragma push_macro("__AVX2__")
#pragma push_macro("__XSAVE__")
#define __SSE__ 1
#define __SSE2__ 1
#define __AVX__ 1
#define __AVX2__ 1
#define __XSAVE__ 1
#include <immintrin.h>
#pragma pop_macro("__XSAVE__")
#pragma pop_macro("__AVX2__")
#pragma pop_macro("__AVX__")
#pragma pop_macro("__SSE2__")
#pragma pop_macro("__SSE__")
#else
#include <immintrin.h>
#endif
#if defined(_MSC_VER)
#include <intrin.h>
#endif
#endif

// Code built for an instruction set beyond the compiler's baseline. cl lets
// any function use any intrinsic; GCC and clang (clang-cl too) want it said.
#if defined(__GNUC__) || defined(__clang__)
#define TAMBRIL_TARGET(features) __attribute__((target(features)))
#else
#define TAMBRIL_TARGET(features)
#endif

#if defined(_MSC_VER)
#define TAMBRIL_ALWAYS_INLINE __forceinline
#define TAMBRIL_NOINLINE __declspec(noinline)
#elif defined(__GNUC__)
#define TAMBRIL_ALWAYS_INLINE inline __attribute__((always_inline))
#define TAMBRIL_NOINLINE __attribute__((noinline))
#else
#define TAMBRIL_ALWAYS_INLINE inline
#define TAMBRIL_NOINLINE
#endif

// Every Windows target is little-endian; elsewhere the compiler says.
#if defined(_WIN32) || (defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && \
                        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
#define TAMBRIL_LITTLE_ENDIAN 1
#endif

// Asks for the cache line at address; only a hint. Always inlined: GCC takes
// a function that only prefetches for one without effect, and drops the
// calls.
TAMBRIL_ALWAYS_INLINE void prefetch(const char* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#elif defined(TAMBRIL_HAVE_X86_KERNELS)
  _mm_prefetch(address, _MM_HINT_T0);
#else
  (void)address;
#endif
}

// The place of the lowest bit set in mask, which is not 0.
TAMBRIL_ALWAYS_INLINE int lowest_bit(uint64_t mask) {
#if defined(__GNUC__)
  return __builtin_ctzll(mask);
#elif defined(_MSC_VER) && defined(_M_X64)
  unsigned long at;
  _BitScanForward64(&at, mask);
  return static_cast<int>(at);
#elif defined(_MSC_VER)
  // 32-bit x86 has no 64-bit scan.
  unsigned long at;
  if (_BitScanForward(&at, static_cast<unsigned long>(mask))) return static_cast<int>(at);
  _BitScanForward(&at, static_cast<unsigned long>(mask >> 32));
  return static_cast<int>(at) + 32;
#else
  int i = 0;
  while (!(mask & 1)) {
    mask >>= 1;
    ++i;
  }
  return i;
#endif
}

// The same, or 64 when no bit is set: one instruction where the processor
// has TZCNT and the caller is built for it.
TAMBRIL_ALWAYS_INLINE int lowest_bit_or_64(uint64_t mask) {
  return mask ? lowest_bit(mask) : 64;
}

// The widest kernel needs AVX-512 with its byte instructions (BW) and byte
// permutes (VBMI), and 64-bit builds, where a 64-bit mask moves to a
// general register in one instruction. Not on Windows: clang-cl declares no
// AVX-512 intrinsics for a build of lesser instruction sets, and 64-bit GCC
// there keeps the stack aligned to 16 bytes only, short of what a spilled
// 64-byte register needs.
#if defined(TAMBRIL_HAVE_X86_KERNELS) && defined(__x86_64__) && !defined(_WIN32)
#define TAMBRIL_HAVE_AVX512_KERNEL 1
#endif

#if defined(TAMBRIL_HAVE_X86_KERNELS)
bool cpu_has_sse2();
// The AVX2 row loop also uses BMI1 and BMI2 (shifts by any register, bit
// scans), which every AVX2 processor known has; they are checked all the
// same, and that the system saves the AVX registers.
bool cpu_has_avx2();
#endif
#if defined(TAMBRIL_HAVE_AVX512_KERNEL)
// AVX-512 F, BW and VBMI, saved by the system, and what cpu_has_avx2() asks.
bool cpu_has_avx512();
#endif

#endif  // TAMBRIL_CPU_H_
