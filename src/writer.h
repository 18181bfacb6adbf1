// The header writer: the converted table to its destination, and what the
// run says about it.
#ifndef TAMBRIL_WRITER_H_
#define TAMBRIL_WRITER_H_

#include <cstdint>

// Writes the header for the table (loaded from table_path) to the
// destination path and reports the outcome on the console; the exit status
// of the run.
int write_header(const char* table, int64_t size, const char* table_path,
                 const char* destination_path);

#endif  // TAMBRIL_WRITER_H_
