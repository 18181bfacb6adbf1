// Reading the source table, for the loader.
#ifndef TAMBRIL_SOURCE_H_
#define TAMBRIL_SOURCE_H_

#include <cstdint>

// -1 when the path cannot be opened.
int source_open(const char* path);
// After a failed open: whether the path names a folder, which cannot be read
// rather than not found (Windows will not open one).
bool source_is_folder(const char* path);

enum SourceKind {
  kSourceMeasured,    // a size could be taken
  kSourceStream,      // no size: read it to its end
  kSourceUnreadable,  // a folder or the like
};
SourceKind source_measure(int fd, int64_t* size);

// Reads up to size bytes; the count read, 0 at the end, -1 on an error.
int64_t source_read(int fd, char* data, int64_t size);
void source_close(int fd);

// Where the platform can, the file is mapped read-only instead of read:
// no fresh memory to fill and no copy. Null when it is not mapped; then the
// caller reads it. Should the file shrink or fail while mapped, the run ends
// with "File <path> could not be read" and status 1, its temporary file gone.
const char* source_map(int fd, const char* path, int64_t size);

// False when another program has changed the measured table since it was
// measured: its size, its times, or the file its path names.
bool source_unchanged();

#endif  // TAMBRIL_SOURCE_H_
