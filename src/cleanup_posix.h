// What a signal handler needs to leave nothing behind, and holding signals
// off while a file is rewritten. A handler may only make async-signal-safe
// calls, so all of it is prepared beforehand.
#ifndef TAMBRIL_CLEANUP_POSIX_H_
#define TAMBRIL_CLEANUP_POSIX_H_

#include <string>

// Removes the temporary file, if any, on SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGALRM, SIGUSR1 and SIGUSR2 (unless ignored at start) and then dies of
// the signal with its default action, so the caller sees the real cause.
void cleanup_install_signal_handlers();

// The temporary file to remove should the run be cut short; none at start.
void cleanup_remove_on_fault(const std::string& temp_path);
void cleanup_remove_nothing();

// Holds off every signal that can be caught until released, so that an
// overwrite of the old bytes runs to its end.
void cleanup_hold_signals();
void cleanup_release_signals();

// Ends the run from a fault handler: removes the temporary file, prints the
// prepared message and exits with status 1.
[[noreturn]] void cleanup_fail_from_handler();

// The message cleanup_fail_from_handler prints; false if it does not fit.
bool cleanup_prepare_message(const char* format_with_path, const char* path);

#endif  // TAMBRIL_CLEANUP_POSIX_H_
