// One conversion from table to destination, and what the run says of it.
#include "writer.h"

#include <cstdlib>
#include <new>

#include "console.h"
#include "destination.h"
#include "loader.h"
#include "scanner.h"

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
  convert_table(table, size, &header, verbose_flag ? console() : nullptr);

  bool written = sink_flush(&header);
  bool unchanged = !written || loaded_table_unchanged();
  // The table is scanned: standard output may now grow it.
  console_release();
  if (!unchanged) {
    destination_abort(&destination);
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
