// What the POSIX destination code needs to know of the mapped table.
#ifndef TAMBRIL_SOURCE_POSIX_H_
#define TAMBRIL_SOURCE_POSIX_H_

#include <sys/stat.h>

// Writing a file in place empties it first. If that file is the mapped
// table, the mapping would lose its pages: this gives the table a copy of
// its own first, at the same address. False when that cannot be done.
bool source_detach_from(const struct stat& st);

#endif  // TAMBRIL_SOURCE_POSIX_H_
