// The small platform layer: the process start and standard output. Reading
// the table is in source.h, replacing the header in destination.h; each has
// one implementation per platform family, chosen by the build.
#ifndef TAMBRIL_PLATFORM_H_
#define TAMBRIL_PLATFORM_H_

#include <cstddef>
#include <string>

// The tool's entry routine (tambril.cc). The platform's own main calls it,
// with the arguments in the tool's encoding: as given on POSIX systems, in
// UTF-8 on Windows.
int tambril_main(int argc, char** argv);

// True where absolute paths begin with '/', so that a leading '/' marks an
// option only in an argument with no other '/'.
extern const bool kSlashStartsPaths;

// Puts standard output in binary mode and makes failed writes come back as
// errors instead of signals.
void platform_init();

// Writes every byte to standard output; false when that fails.
bool stdout_write(const char* data, size_t size);

// A path as messages show it (on Windows, in the ANSI code page).
void platform_show_name(const char* path, std::string* shown);

// True where standard output takes names as characters, not bytes (a
// Windows console, which shows its own code page, not the ANSI one); the
// console then writes them with stdout_write_name.
bool stdout_writes_names();
bool stdout_write_name(const char* path);

#endif  // TAMBRIL_PLATFORM_H_
