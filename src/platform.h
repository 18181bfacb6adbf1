// The small platform layer: standard output, reading the source table and
// replacing the destination header. One implementation per platform family,
// chosen by the build (platform_posix.cc, platform_win32.cc).
#ifndef TAMBRIL_PLATFORM_H_
#define TAMBRIL_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>

// True where absolute paths begin with '/', so that a leading '/' marks an
// option only for the option words themselves.
extern const bool kSlashStartsPaths;

// Puts standard output in binary mode and makes failed writes come back as
// errors instead of signals.
void platform_init();

// Writes every byte to standard output; false when that fails.
bool stdout_write(const char* data, size_t size);

// The source table. source_open gives -1 when the path cannot be opened.
int source_open(const char* path);

enum SourceKind {
  kSourceMeasured,    // a size could be taken by seeking
  kSourceStream,      // no size: read it to its end
  kSourceUnreadable,  // a folder or the like
};
SourceKind source_measure(int fd, int64_t* size);

// Reads up to size bytes; the count read, 0 at the end, -1 on an error.
int64_t source_read(int fd, char* data, int64_t size);
void source_close(int fd);

// Where the platform can, a large file is mapped read-only instead of read:
// no fresh memory to fill and no copy. Null when it is not mapped; then the
// caller reads it. Should the file shrink or fail while mapped, the run ends
// with "File <path> could not be read" and status 1, its temporary file gone.
const char* source_map(int fd, const char* path, int64_t size);

// The destination header. When it is a regular file, or missing, the header
// goes to a new file beside it that replaces it only once complete.
struct Destination {
  int fd;
  bool replacing;
  std::string target_path;
  std::string temp_path;
};

bool destination_open(const char* path, Destination* destination);
bool destination_write(Destination* destination, const char* data, size_t size);
// Closes the header and puts it in place; false if either step fails, and
// then the temporary file is gone.
bool destination_commit(Destination* destination);
// Closes and removes what was written, leaving the old destination.
void destination_abort(Destination* destination);

#endif  // TAMBRIL_PLATFORM_H_
