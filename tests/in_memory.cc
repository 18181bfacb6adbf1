#include "in_memory.h"

#include <vector>

static bool append(void* context, const char* data, size_t size) {
  static_cast<std::string*>(context)->append(data, size);
  return true;
}

Converted convert_in_memory(const char* table, int64_t size, size_t buffer_size, ScanKernel kernel,
                            bool with_listing) {
  Converted result;
  std::vector<char> header_buffer(buffer_size), listing_buffer(buffer_size);
  Sink header, listing;
  sink_init(&header, header_buffer.data(), buffer_size, append, &result.header);
  sink_init(&listing, listing_buffer.data(), buffer_size, append, &result.listing);
  result.fault =
      convert_table_with(table, size, &header, with_listing ? &listing : nullptr, kernel);
  bool header_ok = sink_flush(&header);
  bool listing_ok = sink_flush(&listing);
  result.flushed = header_ok && listing_ok;
  return result;
}
