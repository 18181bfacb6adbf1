// The table loader: the whole table in one block (mapped or read), and the
// loader's messages.
#include "loader.h"

#include <cstdint>
#include <cstdlib>

#include "console.h"
#include "file_ops.h"
#include "source.h"

// Reads until the block is full or the file ends; the count read, or -1.
static int64_t read_into(int fd, char* block, int64_t size) {
  int64_t total = 0;
  while (total < size) {
    int64_t n = source_read(fd, block + total, size - total);
    if (n < 0) return -1;
    if (n == 0) break;
    total += n;
  }
  return total;
}

// A source with no size (a pipe) is read to its end into a growing block.
// False only for a read error; a block that cannot grow leaves *block null.
static bool read_stream(int fd, char** block, int64_t* size) {
  int64_t capacity = 1 << 16;
  int64_t total = 0;
  *block = static_cast<char*>(malloc(static_cast<size_t>(capacity)));
  while (*block) {
    int64_t n = read_into(fd, *block + total, capacity - total);
    if (n < 0) {
      free(*block);
      *block = nullptr;
      return false;
    }
    total += n;
    if (total < capacity) break;
    char* grown = nullptr;
    if (static_cast<uint64_t>(capacity) <= SIZE_MAX / 2) {
      grown = static_cast<char*>(realloc(*block, static_cast<size_t>(capacity) * 2));
    }
    if (!grown) free(*block);
    *block = grown;
    capacity *= 2;
  }
  *size = total;
  return true;
}

// The path of the table loaded, for what the run says of it later.
static const char* loaded_path = nullptr;

bool loaded_table_unchanged() {
  if (source_unchanged()) return true;
  console_print("File %s could not be read\n", loaded_path);
  return false;
}

const char* load_table_file(const char* path, int64_t* size) {
  loaded_path = path;
  // Standard output appended to the table itself: the listing waits for the
  // scan, as the header does, or it would grow the table under it.
  FileIdentity table_identity, out_identity;
  if (verbose_flag && kSystemFileOps.identify_path(path, &table_identity) == 0 &&
      kSystemFileOps.identify_stdout(&out_identity) == 0 &&
      same_file(table_identity, out_identity)) {
    console_hold();
  }
  if (verbose_flag) console_print("loading file %s\n", path);
  int fd = source_open(path);
  if (fd < 0) {
    console_print(source_is_folder(path) ? "File %s could not be read\n" : "File %s not found\n",
                  path);
    return nullptr;
  }

  int64_t length = 0;
  const char* table = nullptr;
  char* block = nullptr;
  bool unreadable = false;
  switch (source_measure(fd, &length)) {
    case kSourceMeasured:
      if (verbose_flag) console_print_number("file len = %d\n", length);
      table = source_map(fd, path, length);
      if (table) {
        // A fault in the mapping ends the run at once; what was said so far
        // should be out by then.
        console_flush();
        break;
      }
      // An empty file still gets a block of its own.
      block = static_cast<uint64_t>(length) < SIZE_MAX
                  ? static_cast<char*>(malloc(length > 0 ? static_cast<size_t>(length) : 1))
                  : nullptr;
      // A file that gives fewer bytes than it measured is not the table.
      if (block && read_into(fd, block, length) != length) {
        free(block);
        block = nullptr;
        unreadable = true;
      }
      break;
    case kSourceStream:
      unreadable = !read_stream(fd, &block, &length);
      if (block && verbose_flag) console_print_number("file len = %d\n", length);
      break;
    case kSourceUnreadable:
      unreadable = true;
      break;
  }
  source_close(fd);

  if (unreadable) console_print("File %s could not be read\n", path);
  if (!table) table = block;
  if (table && size) *size = length;
  return table;
}
