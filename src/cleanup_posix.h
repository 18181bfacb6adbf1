// What a signal handler needs to leave nothing behind. A handler may only
// make async-signal-safe calls, so all of it is prepared beforehand.
#ifndef TAMBRIL_CLEANUP_POSIX_H_
#define TAMBRIL_CLEANUP_POSIX_H_

#include <string>

// The temporary file to remove should the run be cut short; none at start.
void cleanup_remove_on_fault(const std::string& temp_path);
void cleanup_remove_nothing();

// Ends the run from a fault handler: removes the temporary file, prints the
// prepared message and exits with status 1.
[[noreturn]] void cleanup_fail_from_handler();

// The message cleanup_fail_from_handler prints; false if it does not fit.
bool cleanup_prepare_message(const char* format_with_path, const char* path);

#endif  // TAMBRIL_CLEANUP_POSIX_H_
