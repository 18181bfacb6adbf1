// What to undo should the run be cut short (a signal, Ctrl-C, a fault in the
// mapped table, memory running out): a file to remove and a file to cut back
// to its old size. Kept in fixed storage that a handler may read at any
// moment; registering something arms the platform's handlers.
#ifndef TAMBRIL_CLEANUP_H_
#define TAMBRIL_CLEANUP_H_

#include <cstdint>

#include "file_ops.h"

// The name (in folder, see FileOps::remove) is removed on a fault; false
// when it is too long to keep, and then nothing is registered.
bool cleanup_register_removal(const FileOps* ops, FileRef folder, const char* name);
void cleanup_cancel_removal();

// The file is cut back to size on a fault, and given back its old
// modification time: it has grown past its old end.
void cleanup_register_cut_back(const FileOps* ops, FileRef file, int64_t size, int64_t modified);
void cleanup_cancel_cut_back();

// Undoes what is registered. Async-signal-safe; the handlers call it.
void cleanup_undo();

#endif  // TAMBRIL_CLEANUP_H_
