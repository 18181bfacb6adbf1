// One conversion from table to destination, and what the run says of it.
#include "writer.h"

#include <cstdlib>
#include <new>
#include <string>

#include "block_masks.h"
#include "console.h"
#include "destination.h"
#include "loader.h"
#include "scanner.h"
#include "table_text.h"

static bool drain_destination(void* context, const char* data, size_t size) {
  return destination_write(static_cast<Destination*>(context), data, size);
}

// What memory running out must undo: nothing is ever thrown, the run ends
// the way any failed write ends it.
static struct {
  Destination* destination;
  const char* path;
} in_progress;

static void on_out_of_memory() {
  destination_abort(in_progress.destination);
  console_release();
  console_print("File writing problem %s\n", in_progress.path);
  console_flush();
  exit(1);
}

// Longer identifiers are cut in the message: it stays one readable line.
static const size_t kShownIdentifier = 80;

// The identifier at start, quoted, with every byte a terminal could take
// for a command escaped; bytes above 127 as they are, as the listing shows
// them.
static void append_quoted_identifier(const char* table, int64_t size, int64_t start,
                                     std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  int64_t end = start;
  while (end < size && !ends_identifier(table[end])) ++end;
  int64_t shown_end = end;
  if (static_cast<uint64_t>(end - start) > kShownIdentifier) {
    shown_end = start + static_cast<int64_t>(kShownIdentifier);
    // Not in the middle of a UTF-8 character.
    while (shown_end > start && (static_cast<unsigned char>(table[shown_end]) & 0xc0) == 0x80) {
      --shown_end;
    }
  }
  *out += '"';
  for (int64_t i = start; i < shown_end; ++i) {
    unsigned char c = static_cast<unsigned char>(table[i]);
    if (c < 0x20 || c == 0x7f) {
      *out += "\\x";
      *out += kHex[c >> 4];
      *out += kHex[c & 15];
    } else {
      if (c == '"' || c == '\\') *out += '\\';
      *out += static_cast<char>(c);
    }
  }
  if (shown_end < end) *out += "...";
  *out += '"';
}

int write_header(const char* table, int64_t size, const char* table_path,
                 const char* destination_path) {
  Destination destination;
  in_progress = {&destination, destination_path};
  std::set_new_handler(on_out_of_memory);
  if (!destination_open(destination_path, &kSystemFileOps, verbose_flag != 0, table_path,
                        &destination)) {
    console_print("File writing problem %s\n", destination_path);
    return 1;
  }

  static char header_buffer[1 << 20];
  Sink header;
  sink_init(&header, header_buffer, sizeof header_buffer, drain_destination, &destination);
  // Blocks of exactly 1 MiB: the writes then start and end on page
  // boundaries, which the page cache takes faster.
  header.whole_blocks = true;
  int64_t fault = convert_table(table, size, &header, verbose_flag ? console() : nullptr);

  // A table that changed under the scan is not judged by what it read.
  bool written = fault < 0 && sink_flush(&header);
  bool unchanged = (fault < 0 && !written) || loaded_table_unchanged();
  // The table is scanned: standard output may now grow it.
  console_release();
  if (!unchanged || fault >= 0) {
    destination_abort(&destination);
    if (unchanged) {
      std::string what;
      append_quoted_identifier(table, size, fault, &what);
      what += " is not a C name";
      print_table_fault(table_path, table_line_at(table, fault), what.c_str());
    }
    return 1;
  }
  // What was said so far comes first, should the header go to standard
  // output too.
  console_flush();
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
