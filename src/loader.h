// The table loader: the whole source file in one block, byte for byte.
#ifndef TAMBRIL_LOADER_H_
#define TAMBRIL_LOADER_H_

#include <cstdint>

// Returns the file's bytes (no terminator added) and stores their count
// through size when it is not null; null when the file cannot be opened or
// read whole, or no block can be had. The block is never released, and
// never written: it may be a read-only mapping of the file.
const char* load_table_file(const char* path, int64_t* size);

// After the table has been scanned: false, and says so, when another
// program has changed it since it was loaded (cut it short, rewritten it,
// put another file under its name).
bool loaded_table_unchanged();

#endif  // TAMBRIL_LOADER_H_
