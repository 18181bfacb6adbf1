// The table's encoding, told by its mark, and its lines.
#include "table_text.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "decimal.h"
#include "platform.h"

// Turns a loaded table into UTF-8 without a mark, and finds the line numbers that messages show.
// table_text looks at the first bytes: a UTF-8 mark is stepped over in place, while a UTF-16 mark
// sends the rest through from_utf16, where put_utf8 appends one code point at a time to a new
// block. When decoding fails, table_line_at counts lines in the part already converted, so the
// count has to come before that block is freed.
static size_t put_utf8(uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xc0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3f));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xe0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out[2] = static_cast<char>(0x80 | (c & 0x3f));
    return 3;
  }
  out[0] = static_cast<char>(0xf0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
  out[3] = static_cast<char>(0x80 | (c & 0x3f));
  return 4;
}

// The units after the mark, to UTF-8. Each unit gives at most three bytes,
// a pair of them four, so the block is sized once.
static TableText from_utf16(const unsigned char* units, int64_t size, bool big_endian) {
  TableText text = {nullptr, 0, kTextFine, 0};
  const uint64_t units_in_table = static_cast<uint64_t>(size) / 2;
  // Keeps count * 3 + 1 from wrapping where size_t has 32 bits.
  if (units_in_table > (SIZE_MAX - 1) / 3) {
    text.fault = kTextNoMemory;
    return text;
  }
  const size_t count = static_cast<size_t>(units_in_table);
  // The extra byte keeps the request above zero when nothing follows the mark: malloc(0) may
  // return null, which would pass for running out of memory.
  char* out = static_cast<char*>(malloc(count * 3 + 1));
  if (!out) {
    text.fault = kTextNoMemory;
    return text;
  }
  // Where each unit's high byte is, and its low one.
  const size_t high = big_endian ? 0 : 1;
  const size_t low_byte = 1 - high;
  size_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = static_cast<uint32_t>(units[2 * i + high] << 8 | units[2 * i + low_byte]);
    if (c >= 0xd800 && c <= 0xdfff) {
      // Stays 0 for a lone second half and for a first half in the last unit, so the one range
      // test below refuses both.
      uint32_t low = 0;
      if (c <= 0xdbff && i + 1 < count) {
        low = static_cast<uint32_t>(units[2 * i + 2 + high] << 8 | units[2 * i + 2 + low_byte]);
      }
      if (low < 0xdc00 || low > 0xdfff) {
        text.fault = kTextUnpairedSurrogate;
        break;
      }
      // D83D DE00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
      c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
      ++i;
    }
    used += put_utf8(c, out + used);
  }
  // An unpaired surrogate met earlier keeps its own fault and line.
  if (text.fault == kTextFine && size % 2 != 0) text.fault = kTextOddByte;
  if (text.fault != kTextFine) {
    text.fault_line = table_line_at(out, static_cast<int64_t>(used));
    free(out);
    return text;
  }
  text.bytes = out;
  text.size = static_cast<int64_t>(used);
  return text;
}

TableText table_text(const char* table, int64_t size) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(table);
  if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf) {
    return {table + 3, size - 3, kTextFine, 0};
  }
  if (size >= 2 && bytes[0] == 0xff && bytes[1] == 0xfe)
    return from_utf16(bytes + 2, size - 2, false);
  if (size >= 2 && bytes[0] == 0xfe && bytes[1] == 0xff)
    return from_utf16(bytes + 2, size - 2, true);
  return {table, size, kTextFine, 0};
}

int64_t table_line_at(const char* text, int64_t offset) {
  int64_t line = 1;
  for (int64_t i = 0; i < offset; ++i) {
    // The test against offset comes first so that text[offset] is not read: from_utf16 passes the
    // end of what it has written.
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == offset || text[i + 1] != '\n'))) ++line;
  }
  return line;
}

void print_table_fault(const char* path, int64_t line, const char* what) {
  console_put_name(path);
  std::string shown;
  char digits[kDecimalMax];
  shown += ':';
  shown.append(digits, format_decimal(line, digits));
  shown += ": ";
  shown += what;
  shown += "\r\n";
  sink_put(console(), shown.data(), shown.size());
}
