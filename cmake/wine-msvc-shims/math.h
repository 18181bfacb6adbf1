// Wine's math.h for msvcrt.dll declares no long double functions and, on
// 32-bit x86, only some float ones; libc++'s <cmath> wraps them all. Here
// long double is double, so each is the double function.
#pragma once
#include_next <math.h>

#ifdef __cplusplus
extern "C" {
// The wrappers below call these two, so they must be declared first.
double __cdecl erfc(double);
double __cdecl nexttoward(double, long double);
}

// Pastes an l to the name: WINE_SHIM_LD1(acos) defines acosl, which calls acos. The cast loses
// nothing, as both types have the same format here. Being static, each source file gets its own
// copy and none clash at link time.
#define WINE_SHIM_LD1(name)                          \
  static inline long double name##l(long double x) { \
    return name(static_cast<double>(x));             \
  }
#define WINE_SHIM_LD2(name)                                         \
  static inline long double name##l(long double x, long double y) { \
    return name(static_cast<double>(x), static_cast<double>(y));    \
  }
// Works in double and rounds once at the end. A result too large for float becomes infinity:
// tgammaf(40) is about 2e46, past the float limit of about 3.4e38.
#define WINE_SHIM_F1(name)               \
  static inline float name##f(float x) { \
    return static_cast<float>(name(x));  \
  }
#define WINE_SHIM_F2(name)                        \
  static inline float name##f(float x, float y) { \
    return static_cast<float>(name(x, y));        \
  }
// clang-format off
WINE_SHIM_LD1(acos) WINE_SHIM_LD1(acosh) WINE_SHIM_LD1(asin) WINE_SHIM_LD1(asinh)
WINE_SHIM_LD1(atan) WINE_SHIM_LD1(atanh) WINE_SHIM_LD1(cbrt) WINE_SHIM_LD1(ceil)
WINE_SHIM_LD1(cos) WINE_SHIM_LD1(cosh) WINE_SHIM_LD1(erf) WINE_SHIM_LD1(erfc) WINE_SHIM_LD1(exp)
WINE_SHIM_LD1(exp2) WINE_SHIM_LD1(expm1) WINE_SHIM_LD1(fabs) WINE_SHIM_LD1(floor)
WINE_SHIM_LD1(lgamma) WINE_SHIM_LD1(log) WINE_SHIM_LD1(log10) WINE_SHIM_LD1(log1p)
WINE_SHIM_LD1(log2) WINE_SHIM_LD1(logb) WINE_SHIM_LD1(nearbyint) WINE_SHIM_LD1(sin)
WINE_SHIM_LD1(sinh) WINE_SHIM_LD1(sqrt) WINE_SHIM_LD1(tan) WINE_SHIM_LD1(tanh)
WINE_SHIM_LD1(tgamma)
WINE_SHIM_LD2(atan2) WINE_SHIM_LD2(fdim) WINE_SHIM_LD2(fmax) WINE_SHIM_LD2(fmin)
WINE_SHIM_LD2(fmod) WINE_SHIM_LD2(hypot) WINE_SHIM_LD2(nextafter) WINE_SHIM_LD2(nexttoward)
WINE_SHIM_LD2(pow) WINE_SHIM_LD2(remainder)
WINE_SHIM_F1(acosh) WINE_SHIM_F1(asinh) WINE_SHIM_F1(atanh) WINE_SHIM_F1(erf) WINE_SHIM_F1(erfc)
WINE_SHIM_F1(lgamma) WINE_SHIM_F1(tgamma)
WINE_SHIM_F2(fdim) WINE_SHIM_F2(fmax) WINE_SHIM_F2(fmin) WINE_SHIM_F2(nextafter)
WINE_SHIM_F2(remainder)
// clang-format on
#undef WINE_SHIM_LD1
#undef WINE_SHIM_LD2
#undef WINE_SHIM_F1
#undef WINE_SHIM_F2

                                                static inline long double frexpl(long double x,
                                                                                 int* e) {
  // The fraction is returned and the exponent goes through e: 8 gives 0.5 and 4.
  return frexp(static_cast<double>(x), e);
}
// The reverse of frexpl: 0.5 and 4 give 8.
static inline long double ldexpl(long double x, int e) {
  return ldexp(static_cast<double>(x), e);
}
static inline long double modfl(long double x, long double* whole) {
  // A double of its own, because long double* does not convert to the double* that modf takes,
  // though the formats match. For -3.25 the whole part is -3 and the returned part -0.25, both
  // with the sign of x.
  double w;
  double part = modf(static_cast<double>(x), &w);
  *whole = w;
  return part;
}
// The quotient is rounded to nearest, ties to even, so the remainder can be negative: 7 and 2 give
// -1, from a quotient of 4.
static inline long double remquol(long double x, long double y, int* q) {
  return remquo(static_cast<double>(x), static_cast<double>(y), q);
}
static inline int ilogbl(long double x) {
  return ilogb(static_cast<double>(x));
}
static inline long double scalbnl(long double x, int e) {
  return scalbn(static_cast<double>(x), e);
}
// Calls scalbln, not scalbn, so that the exponent stays a long.
static inline long double scalblnl(long double x, long e) {
  return scalbln(static_cast<double>(x), e);
}
static inline float nexttowardf(float x, long double y) {
  return static_cast<float>(nexttoward(x, y));
}
#endif
