// Overwriting a file with a header held in memory, for the destination's
// InPlace mode: the header is complete, or the file is as it was.
#ifndef TAMBRIL_IN_PLACE_H_
#define TAMBRIL_IN_PLACE_H_

#include "file_ops.h"
#include "gathered.h"

// Writes header over the open file. 0, or the system's error code and in
// *step the name of the step that failed.
int in_place_rewrite(const FileOps* ops, FileRef file, const Gathered& header, const char** step);

#endif  // TAMBRIL_IN_PLACE_H_
