// What the processor can run, asked once. Where the C library has already
// asked (glibc), its answer is taken: CPUID traps in a virtual machine, and
// a program this small notices the start-up it costs.
#include "cpu.h"

#if defined(TAMBRIL_HAVE_X86_KERNELS)

#if defined(__GLIBC__) && defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
// The header is C: its _Bool is a C keyword that clang++ does not take.
#pragma push_macro("_Bool")
#define _Bool bool  // NOLINT(bugprone-reserved-identifier): the header's own word
#include <sys/platform/x86.h>
#pragma pop_macro("_Bool")
#define TAMBRIL_CPU_FROM_GLIBC 1
#endif
#endif

#if defined(TAMBRIL_CPU_FROM_GLIBC)
bool cpu_has_sse2() {
  return CPU_FEATURE_ACTIVE(SSE2);
}

bool cpu_has_avx2() {
  return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2);
}

#if defined(TAMBRIL_HAVE_AVX512_KERNEL)
bool cpu_has_avx512() {
  return cpu_has_avx2() && CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
         CPU_FEATURE_ACTIVE(AVX512_VBMI);
}
#endif
#elif defined(_MSC_VER)
// CPUID leaf 1: EDX bit 26 SSE2; ECX bit 27 OSXSAVE, bit 28 AVX. Leaf 7:
// EBX bit 3 BMI1, bit 5 AVX2, bit 8 BMI2. XCR0 bits 1 and 2: the system
// saves the SSE and AVX registers.
bool cpu_has_sse2() {
  int registers[4];
  __cpuid(registers, 1);
  return (registers[3] >> 26) & 1;
}

TAMBRIL_TARGET("xsave") static bool system_saves_avx() {
  return (_xgetbv(0) & 6) == 6;
}

bool cpu_has_avx2() {
  int registers[4];
  __cpuid(registers, 0);
  if (registers[0] < 7) return false;
  __cpuid(registers, 1);
  bool avx = ((registers[2] >> 27) & 1) && ((registers[2] >> 28) & 1) && system_saves_avx();
  __cpuidex(registers, 7, 0);
  int ebx = registers[1];
  return avx && ((ebx >> 3) & 1) && ((ebx >> 5) & 1) && ((ebx >> 8) & 1);
}
#else
bool cpu_has_sse2() {
  return __builtin_cpu_supports("sse2");
}

bool cpu_has_avx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2");
}

#if defined(TAMBRIL_HAVE_AVX512_KERNEL)
bool cpu_has_avx512() {
  return cpu_has_avx2() && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
}
#endif
#endif

#endif  // TAMBRIL_HAVE_X86_KERNELS
