// The destination header, for the writer. After a run the header is
// complete, or the old file is as it was; nothing else is left behind.
// destination.cc has the table of modes and their steps.
#ifndef TAMBRIL_DESTINATION_H_
#define TAMBRIL_DESTINATION_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "file_ops.h"
#include "gathered.h"

enum DestinationMode {
  kDestinationNew,      // no file yet: a temporary file, linked to the name
  kDestinationReplace,  // a file: a temporary file, renamed over it
  kDestinationInPlace,  // a file that cannot be replaced: overwritten
  kDestinationCreated,  // no file, no temporary file: the file itself
  kDestinationStream,   // a device or a pipe: written where it is
  kDestinationStdout,   // the file standard output is: written there
};

struct Destination {
  const FileOps* ops = nullptr;
  DestinationMode mode = kDestinationNew;
  const char* path = nullptr;  // as the caller named it
  FileRef file = kNoFile;      // where the bytes go as they come; kNoFile when gathered
  FileRef existing = kNoFile;  // the old file, for writing it in place
  FileIdentity identity = {};  // of the old file
  TempFile temp;
  std::string target;  // the file the header ends up in, links followed
  Gathered gathered;
  bool gathers = false;
  // When an existing file is replaced, its replacement's write-out to disk
  // is started as the header comes: the bytes written so far, and the first
  // not yet sent out.
  bool starts_writeback = false;
  int64_t written = 0;
  int64_t writeback_from = 0;
  // The first failure: the step that failed and the system's error code.
  const char* failed_step = nullptr;
  int error = 0;
};

// Opens the destination. A header that goes to the tool's own standard
// output is held back until the commit with listing_first, so that the
// listing comes first, and when standard output is the table at table_path
// (may be null), which the header must not grow while it is scanned.
bool destination_open(const char* path, const FileOps* ops, bool listing_first,
                      const char* table_path, Destination* destination);
bool destination_write(Destination* destination, const char* data, size_t size);
// Puts the header in place and closes everything; false if that fails, and
// then the old destination is as it was and nothing is left behind.
bool destination_commit(Destination* destination);
// Closes and removes what was written, leaving the old destination.
void destination_abort(Destination* destination);

#endif  // TAMBRIL_DESTINATION_H_
