// The row scanner and header writer.
#ifndef TAMBRIL_WRITER_H_
#define TAMBRIL_WRITER_H_

#include <cstdint>

#include "sink.h"

// Scans the table in one pass and puts the whole header into header and,
// when listing is not null, the numbered listing of its entries. The table is
// only read. A last row without a line break counts as if it had one.
void convert_table(const char* table, int64_t size, Sink* header, Sink* listing);

// The same, with the wide searches of newer processors allowed or not; both
// must give the same bytes.
void convert_table_searching(const char* table, int64_t size, Sink* header, Sink* listing,
                             bool allow_wide_search);

// Writes the header for the table to the destination path and reports the
// outcome on the console; the exit status of the run.
int write_header(const char* table, int64_t size, const char* destination_path);

#endif  // TAMBRIL_WRITER_H_
