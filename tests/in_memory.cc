/*
 * Converts a table through two sinks that drain into the result's strings, then flushes both and
 * looks for writes beyond the room each was given.
 */
#include "in_memory.h"

#include <vector>

// The context is the string that collects one sink's output; returning true means no write is ever
// reported as failed.
static bool append(void* context, const char* data, size_t size) {
  static_cast<std::string*>(context)->append(data, size);
  return true;
}

// Bytes past each sink's buffer that the scanner must leave alone: a write
// past the room it was given shows here even without a sanitizer.
static const size_t kGuard = 256;
static const char kGuardByte = 'G';

static bool guard_intact(const std::vector<char>& buffer, size_t buffer_size) {
  for (size_t i = buffer_size; i < buffer.size(); ++i) {
    if (buffer[i] != kGuardByte) return false;
  }
  return true;
}

Converted convert_in_memory(const char* table, int64_t size, size_t buffer_size, ScanKernel kernel,
                            bool with_listing) {
  Converted result;
  // With buffer_size 7 each vector holds 263 bytes, but its sink is told of only the first 7.
  std::vector<char> header_buffer(buffer_size + kGuard, kGuardByte),
      listing_buffer(buffer_size + kGuard, kGuardByte);
  Sink header, listing;
  sink_init(&header, header_buffer.data(), buffer_size, append, &result.header);
  sink_init(&listing, listing_buffer.data(), buffer_size, append, &result.listing);
  result.fault =
      convert_table_with(table, size, &header, with_listing ? &listing : nullptr, kernel);
  // Flushed separately, since a short-circuiting && would leave the listing's tail undrained when
  // the header fails.
  bool header_ok = sink_flush(&header);
  bool listing_ok = sink_flush(&listing);
  result.flushed = header_ok && listing_ok;
  result.within_buffers =
      guard_intact(header_buffer, buffer_size) && guard_intact(listing_buffer, buffer_size);
  return result;
}
