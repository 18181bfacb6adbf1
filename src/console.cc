// Standard output: one buffered sink for every message, "\n" written as CR
// LF, paths shown as the platform shows names.
#include "console.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decimal.h"
#include "platform.h"

int verbose_flag = 0;

// How many of the last bytes of "\r\n" end the open line: a block may end
// between CR and LF. Lock-free, so the table-fault handler may read it.
static std::atomic<int> line_end_size{0};

size_t console_line_end_size() {
  return static_cast<size_t>(line_end_size.load(std::memory_order_relaxed));
}

bool console_write_header(const char* data, size_t size) {
  if (size == 0) return true;
  const char last = data[size - 1];
  line_end_size.store(last == '\n' ? 0 : last == '\r' ? 1 : 2, std::memory_order_relaxed);
  return stdout_write(data, size);
}

// Held output while standard output is the table under the scan.
static struct {
  bool on;
  char* bytes;
  size_t size;
  size_t capacity;
} held;

static bool write_stdout(const char* data, size_t size) {
  const size_t end = console_line_end_size();
  if (end > 0) {
    line_end_size.store(0, std::memory_order_relaxed);
    if (!stdout_write(&"\r\n"[2 - end], end)) return false;
  }
  return stdout_write(data, size);
}

static bool drain_stdout(void*, const char* data, size_t size) {
  if (held.on) {
    if (held.capacity - held.size < size) {
      size_t capacity = held.capacity ? held.capacity : size_t{1} << 20;
      while (capacity - held.size < size && capacity <= SIZE_MAX / 2) capacity *= 2;
      char* grown =
          capacity - held.size < size ? nullptr : static_cast<char*>(realloc(held.bytes, capacity));
      // Out of memory: written now, and the scan finds the table changed.
      if (!grown) {
        bool ok = held.size == 0 || write_stdout(held.bytes, held.size);
        free(held.bytes);
        held = {};
        return ok && write_stdout(data, size);
      }
      held.bytes = grown;
      held.capacity = capacity;
    }
    memcpy(held.bytes + held.size, data, size);
    held.size += size;
    return true;
  }
  return write_stdout(data, size);
}

// Large enough that the verbose listing of a big table leaves in few writes.
static char console_buffer[1 << 20];
static Sink console_sink = {console_buffer, sizeof console_buffer, 0, drain_stdout, nullptr, false,
                            false};

Sink* console() {
  return &console_sink;
}

void console_hold() {
  held.on = true;
}

bool console_release() {
  if (!held.on) return true;
  held.on = false;
  bool ok = held.size == 0 || write_stdout(held.bytes, held.size);
  free(held.bytes);
  held = {};
  // Like any failed drain, it fails the run.
  if (!ok) console_sink.failed = true;
  return ok;
}

// The placeholder is filled with text, or with the name at path.
static void print_formatted(const char* format, const char* text, size_t text_size,
                            const char* path = nullptr) {
  Sink* out = &console_sink;
  for (const char* p = format; *p; ++p) {
    if (*p == '\n') {
      sink_put(out, "\r\n", 2);
    } else if (p[0] == '%' && (p[1] == 's' || p[1] == 'd')) {
      if (path) {
        console_put_name(path);
      } else {
        sink_put(out, text, text_size);
      }
      ++p;
    } else {
      sink_put(out, p, 1);
    }
  }
}

void console_put_name(const char* path) {
  if (!stdout_writes_names()) {
    std::string shown;
    platform_show_name(path, &shown);
    sink_put(&console_sink, shown.data(), shown.size());
    return;
  }
  // What comes before it is out first.
  if (sink_flush(&console_sink) && !stdout_write_name(path)) console_sink.failed = true;
}

void console_print(const char* format, const char* path) {
  print_formatted(format, "", 0, path);
}

void console_print_number(const char* format, int64_t number) {
  char digits[kDecimalMax];
  print_formatted(format, digits, format_decimal(number, digits));
}

bool console_flush() {
  return sink_flush(&console_sink);
}
