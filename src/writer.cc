#include "writer.h"

#include "byte_search.h"
#include "console.h"
#include "decimal.h"
#include "platform.h"

static const char kPrefix[] = "  TEXTSTR_";
static const char kDummyPrefix[] = "  TEXTSTR_DUMMY";
static const char kEntryEnd[] = ",\r\n";

static void put_entry(Sink* header, const char* id, size_t id_size, int64_t* dummy_count) {
  if (id_size > 0) {
    sink_put(header, kPrefix, sizeof kPrefix - 1);
    sink_put(header, id, id_size);
  } else {
    char digits[kDecimalMax];
    sink_put(header, kDummyPrefix, sizeof kDummyPrefix - 1);
    sink_put(header, digits, format_decimal((*dummy_count)++, digits));
  }
  sink_put(header, kEntryEnd, sizeof kEntryEnd - 1);
}

// " %3d) %s": the number right-aligned in three places, wider when needed.
static void put_listing_line(Sink* listing, int64_t number, const char* id, size_t id_size) {
  char line[kDecimalMax + 8];
  char digits[kDecimalMax];
  size_t digit_count = format_decimal(number, digits);
  size_t n = 0;
  line[n++] = ' ';
  for (size_t pad = digit_count; pad < 3; ++pad) line[n++] = ' ';
  for (size_t i = 0; i < digit_count; ++i) line[n++] = digits[i];
  line[n++] = ')';
  line[n++] = ' ';
  sink_put(listing, line, n);
  sink_put(listing, id, id_size);
  sink_put(listing, "\r\n", 2);
}

void convert_table(const char* table, int64_t size, Sink* header, Sink* listing) {
  static const char kOpening[] = "enum {\r\n";
  static const char kClosing[] = "  TEXTSTR_MAX\r\n};\r\n";
  sink_put(header, kOpening, sizeof kOpening - 1);

  const char* p = table;
  const char* end = table + size;
  int64_t dummy_count = 0;
  int64_t entry_count = 0;
  // Every row start after the first is past a line break and so not one;
  // only the first row can be blank, and then it is an entry too.
  while (p < end) {
    const char* id_end = find_identifier_end(p, end);
    size_t id_size = static_cast<size_t>(id_end - p);
    put_entry(header, p, id_size, &dummy_count);
    if (listing) put_listing_line(listing, entry_count, p, id_size);
    ++entry_count;
    p = find_line_break(id_end, end);
    while (p < end && is_line_break(*p)) ++p;
  }

  sink_put(header, kClosing, sizeof kClosing - 1);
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
