// Decimal digits for counters and lengths, without the locale and format
// parsing of printf on the per-entry path.
#ifndef TAMBRIL_DECIMAL_H_
#define TAMBRIL_DECIMAL_H_

#include <cstddef>
#include <cstdint>

const size_t kDecimalMax = 20;  // "-9223372036854775808" without a terminator

// Writes number in signed decimal to out (no terminator); returns the count.
inline size_t format_decimal(int64_t number, char* out) {
  char reversed[kDecimalMax];
  size_t n = 0;
  uint64_t magnitude =
      number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
  do {
    reversed[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t size = 0;
  if (number < 0) out[size++] = '-';
  while (n > 0) out[size++] = reversed[--n];
  return size;
}

#endif  // TAMBRIL_DECIMAL_H_
