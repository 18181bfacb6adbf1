#include "writer.h"

#include <cstring>

#include "byte_search.h"
#include "console.h"
#include "decimal.h"
#include "platform.h"

static const char kPrefix[] = "  TEXTSTR_";
static const char kDummyPrefix[] = "  TEXTSTR_DUMMY";
static const char kEntryEnd[] = ",\r\n";
static const size_t kPrefixSize = sizeof kPrefix - 1;
static const size_t kEntryEndSize = sizeof kEntryEnd - 1;

// Most identifiers are short: copy them with one or two fixed 16-byte moves
// where the bytes after them may be read, instead of a call per entry. The
// destination has room for the whole moves (see kSlack).
static const size_t kSlack = 32;

static inline void copy_identifier(char* out, const char* id, size_t size, const char* end) {
  if (size <= 16 && end - id >= 16) {
    memcpy(out, id, 16);
  } else if (size <= 32 && end - id >= 32) {
    memcpy(out, id, 16);
    memcpy(out + 16, id + 16, 16);
  } else {
    memcpy(out, id, size);
  }
}

static void put_dummy(Sink* header, int64_t number) {
  char digits[kDecimalMax];
  sink_put(header, kDummyPrefix, sizeof kDummyPrefix - 1);
  sink_put(header, digits, format_decimal(number, digits));
  sink_put(header, kEntryEnd, kEntryEndSize);
}

// Puts head, the identifier and tail. Where the buffer has room, the head
// is copied with a fixed size of head_copy (at least head_size, from a
// source that long) so that every copy here has a size known when compiled.
static inline void put_framed(Sink* sink, const char* head, size_t head_copy, size_t head_size,
                              const char* id, size_t id_size, const char* end, const char* tail,
                              size_t tail_size) {
  size_t size = head_size + id_size + tail_size;
  if (char* out = sink_room(sink, size + head_copy + kSlack)) {
    memcpy(out, head, head_copy);
    copy_identifier(out + head_size, id, id_size, end);
    memcpy(out + head_size + id_size, tail, tail_size);
    sink_advance(sink, size);
    return;
  }
  sink_put(sink, head, head_size);
  sink_put(sink, id, id_size);
  sink_put(sink, tail, tail_size);
}

static inline void put_entry(Sink* header, const char* id, size_t id_size, const char* end) {
  put_framed(header, kPrefix, kPrefixSize, kPrefixSize, id, id_size, end, kEntryEnd, kEntryEndSize);
}

// The listing numbers count up by one, so they are kept as text and counted
// up in place: " %3d) " without formatting a number per line.
struct ListingNumber {
  char text[kDecimalMax + 8];  // " " + at least three places + ") "
  size_t size;
};

static void listing_number_init(ListingNumber* number) {
  memcpy(number->text, "   0) ", 6);
  number->size = 6;
}

static void listing_number_next(ListingNumber* number) {
  char* last = number->text + number->size - 3;  // the units digit
  char* digit = last;
  while (*digit == '9') *digit-- = '0';
  if (*digit == ' ') {
    if (digit == number->text) {
      // All places are taken: widen by one.
      memmove(number->text + 2, number->text + 1, number->size - 1);
      ++number->size;
      digit = number->text + 1;
    }
    *digit = '1';
  } else {
    ++*digit;
  }
}

static inline void put_listing_line(Sink* listing, const ListingNumber& number, const char* id,
                                    size_t id_size, const char* end) {
  put_framed(listing, number.text, sizeof number.text, number.size, id, id_size, end, "\r\n", 2);
}

typedef BlockMasks (*MaskFunction)(const char*);

// The row loop, built once per way of working out block masks. It walks
// three states through the bits: inside an identifier (until an end byte),
// in the rest of the row (until a line break), and in the line breaks (until
// any other byte, which starts the next row). Only the first row can start
// on a line break, and is then an entry with an empty identifier. The end of
// the table ends the last row as a line break would.
template <MaskFunction Masks>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void
scan_rows(const char* table, const char* end, Sink* header, Sink* listing) {
  if (table == end) return;
  int64_t dummy_count = 0;
  ListingNumber number;
  listing_number_init(&number);

  const char* block = table;
  BlockMasks masks;
  uint64_t valid;  // the bits of the block that lie inside the table
  const char* id_start = table;
  int i = 0;

  // Works out the masks of the block at `block`; the last, short block is
  // padded with a byte that is neither kind. Written out rather than called,
  // so that a mask function built for AVX2 is inlined here.
  char padded[64];
#define TAMBRIL_LOAD_BLOCK()                            \
  do {                                                  \
    if (end - block >= 64) {                            \
      masks = Masks(block);                             \
      valid = ~uint64_t{0};                             \
    } else {                                            \
      size_t size = static_cast<size_t>(end - block);   \
      memcpy(padded, block, size);                      \
      memset(padded + size, 'x', sizeof padded - size); \
      masks = Masks(padded);                            \
      valid = (uint64_t{1} << size) - 1;                \
    }                                                   \
  } while (0)
  auto entry = [&](const char* id_end) {
    size_t id_size = static_cast<size_t>(id_end - id_start);
    if (id_size > 0) {
      put_entry(header, id_start, id_size, end);
    } else {
      put_dummy(header, dummy_count++);
    }
    if (listing) {
      put_listing_line(listing, number, id_start, id_size, end);
      listing_number_next(&number);
    }
  };

  TAMBRIL_LOAD_BLOCK();
  for (;;) {
    // Inside an identifier.
    uint64_t m;
    while (!(m = masks.ends & bits_from(i))) {
      block += 64;
      i = 0;
      if (block >= end) {
        entry(end);
        return;
      }
      TAMBRIL_LOAD_BLOCK();
    }
    i = lowest_bit(m);
    entry(block + i);

    // The rest of the row.
    while (!(m = masks.breaks & bits_from(i))) {
      block += 64;
      i = 0;
      if (block >= end) return;
      TAMBRIL_LOAD_BLOCK();
    }
    i = lowest_bit(m);

    // The line breaks.
    while (!(m = ~masks.breaks & valid & bits_from(i))) {
      block += 64;
      i = 0;
      if (block >= end) return;
      TAMBRIL_LOAD_BLOCK();
    }
    i = lowest_bit(m);
    id_start = block + i;
  }
#undef TAMBRIL_LOAD_BLOCK
}

static void scan_rows_baseline(const char* p, const char* end, Sink* header, Sink* listing) {
#if defined(__SSE2__)
  scan_rows<block_masks_sse2>(p, end, header, listing);
#else
  scan_rows<block_masks_plain>(p, end, header, listing);
#endif
}

#if defined(TAMBRIL_HAVE_AVX2)
__attribute__((target("avx2"))) static void scan_rows_avx2(const char* p, const char* end,
                                                           Sink* header, Sink* listing) {
  scan_rows<block_masks_avx2>(p, end, header, listing);
}
#endif

void convert_table_searching(const char* table, int64_t size, Sink* header, Sink* listing,
                             bool allow_wide_search) {
  static const char kOpening[] = "enum {\r\n";
  static const char kClosing[] = "  TEXTSTR_MAX\r\n};\r\n";
  sink_put(header, kOpening, sizeof kOpening - 1);
#if defined(TAMBRIL_HAVE_AVX2)
  if (allow_wide_search && cpu_has_avx2()) {
    scan_rows_avx2(table, table + size, header, listing);
  } else {
    scan_rows_baseline(table, table + size, header, listing);
  }
#else
  (void)allow_wide_search;
  scan_rows_baseline(table, table + size, header, listing);
#endif
  sink_put(header, kClosing, sizeof kClosing - 1);
}

void convert_table(const char* table, int64_t size, Sink* header, Sink* listing) {
  convert_table_searching(table, size, header, listing, true);
}

static bool drain_destination(void* context, const char* data, size_t size) {
  return destination_write(static_cast<Destination*>(context), data, size);
}

int write_header(const char* table, int64_t size, const char* destination_path) {
  Destination destination;
  if (!destination_open(destination_path, &destination)) {
    console_print("File writing problem %s\n", destination_path);
    return 1;
  }

  static char header_buffer[1 << 20];
  Sink header;
  sink_init(&header, header_buffer, sizeof header_buffer, drain_destination, &destination);
  convert_table(table, size, &header, verbose_flag ? console() : nullptr);

  bool written = sink_flush(&header);
  if (written) {
    written = destination_commit(&destination);
  } else {
    destination_abort(&destination);
  }
  if (!written) {
    console_print("File writing problem %s\n", destination_path);
    return 1;
  }
  console_print("tambril ok\n");
  return 0;
}
