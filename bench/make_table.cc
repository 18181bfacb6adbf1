// Writes a string table of a chosen shape (bench/table_shapes.h) to
// standard output, CR LF line ends. By default three columns: the
// identifier, empty every 50th row, and an English and a French column of
// varying length.
//
//   make_table [rows] [--empty PERCENT] [--short] [--id-length N] [--realistic]
//              [--long-rows]
//
//   rows          default 4000000, about 270 MiB
//   --empty P     P percent of the identifiers are empty (default 2; 3 with
//                 --realistic), at random unless 2 without --realistic
//   --short       rows of "S<n><TAB>t" only
//   --id-length N identifiers of N bytes
//   --realistic   20 to 80-byte identifiers, 3 to 10 columns of UTF-8 text
//   --long-rows   with --realistic: rows of 200 to 400 bytes, 2 to 9 columns

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "table_shapes.h"

int main(int argc, char** argv) {
  long long rows = 4000000;
  TableShape shape;
  bool empty_given = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--empty") == 0 && i + 1 < argc) {
      shape.empty_percent = static_cast<unsigned>(atoi(argv[++i]));
      empty_given = true;
    } else if (strcmp(argv[i], "--short") == 0) {
      shape.short_rows = true;
    } else if (strcmp(argv[i], "--id-length") == 0 && i + 1 < argc) {
      shape.id_length = static_cast<size_t>(atoll(argv[++i]));
    } else if (strcmp(argv[i], "--realistic") == 0) {
      shape.realistic = true;
    } else if (strcmp(argv[i], "--long-rows") == 0) {
      shape.long_rows = true;
    } else {
      rows = atoll(argv[i]);
    }
  }
  if (shape.realistic && !empty_given) shape.empty_percent = 3;
  uint64_t state = 12345;
  std::string block;
  for (long long i = 0; i < rows; ++i) {
    append_row(shape, i, &state, &block);
    if (block.size() > (1 << 20)) {
      fwrite(block.data(), 1, block.size(), stdout);
      block.clear();
    }
  }
  fwrite(block.data(), 1, block.size(), stdout);
  return fflush(stdout) == 0 ? 0 : 1;
}
