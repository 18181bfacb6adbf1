// Interruptions: the handlers that undo a cut-short run (signals on POSIX
// systems, the console's Ctrl-C on Windows), and holding them off while old
// bytes are overwritten.
#ifndef TAMBRIL_INTERRUPT_H_
#define TAMBRIL_INTERRUPT_H_

#include <cstddef>

// Installs the handlers, once: every interruption whose default would end
// the process (unless it was ignored at start) undoes what the cleanup
// registry holds, then ends the process as it would have.
void interrupt_arm();

// Holds interruptions off until released, so that what runs in between
// runs to its end. Nests.
void interrupt_hold();
void interrupt_release();

// A fault in the mapped table (SIGBUS) undoes what is registered, prints
// message and exits with status 1. False if the message does not fit.
bool interrupt_fail_on_table_fault(const char* format_with_path, const char* path);

#endif  // TAMBRIL_INTERRUPT_H_
