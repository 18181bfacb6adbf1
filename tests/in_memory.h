// Runs the row scanner on a table in memory and gathers what it writes.
#ifndef TAMBRIL_TESTS_IN_MEMORY_H_
#define TAMBRIL_TESTS_IN_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "scanner.h"

struct Converted {
  std::string header;
  std::string listing;
  bool flushed;         // both sinks drained without a failure
  bool within_buffers;  // nothing written past either sink's buffer
  int64_t fault;        // where the first identifier that is not a C name starts, or -1
};

// Sinks of buffer_size bytes; small ones force every piece of output through
// the overflow path. Without a listing, listing stays empty.
Converted convert_in_memory(const char* table, int64_t size, size_t buffer_size, ScanKernel kernel,
                            bool with_listing);

inline Converted convert_in_memory(const std::string& table, size_t buffer_size, ScanKernel kernel,
                                   bool with_listing) {
  return convert_in_memory(table.data(), static_cast<int64_t>(table.size()), buffer_size, kernel,
                           with_listing);
}

#endif  // TAMBRIL_TESTS_IN_MEMORY_H_
