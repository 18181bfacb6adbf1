// The small platform layer: the process start and standard output. Reading
// the table is in source.h, replacing the header in destination.h; each has
// one implementation per platform family, chosen by the build.
#ifndef TAMBRIL_PLATFORM_H_
#define TAMBRIL_PLATFORM_H_

#include <cstddef>

// True where absolute paths begin with '/', so that a leading '/' marks an
// option only for the option words themselves.
extern const bool kSlashStartsPaths;

// Puts standard output in binary mode and makes failed writes come back as
// errors instead of signals.
void platform_init();

// Writes every byte to standard output; false when that fails.
bool stdout_write(const char* data, size_t size);

#endif  // TAMBRIL_PLATFORM_H_
