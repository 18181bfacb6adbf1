// Decimal digits for counters and lengths, without the locale and format
// parsing of printf on the per-entry path.
#ifndef TAMBRIL_DECIMAL_H_
#define TAMBRIL_DECIMAL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Counts up by one the decimal number whose units digit is text[units], in
// a text of size bytes. A place before the number that holds a space takes
// a carry; a carry that runs past text[first] widens the number: text[first]
// becomes 1 and what was there on moves one place on (the caller has room).
// Gives how many bytes the text grew: 0 or 1.
inline size_t count_up_decimal(char* text, size_t first, size_t units, size_t size) {
  size_t place = units + 1;
  while (place > first && text[place - 1] == '9') text[--place] = '0';
  if (place > first) {
    char* digit = text + place - 1;
    *digit = *digit == ' ' ? '1' : static_cast<char>(*digit + 1);
    return 0;
  }
  memmove(text + first + 1, text + first, size - first);
  text[first] = '1';
  return 1;
}

#endif  // TAMBRIL_DECIMAL_H_
