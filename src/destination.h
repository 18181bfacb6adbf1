// Replacing the destination header, for the writer: the header is complete
// or the old file is exactly as it was, and nothing is left behind.
#ifndef TAMBRIL_DESTINATION_H_
#define TAMBRIL_DESTINATION_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "file_ops.h"

enum DestinationMode {
  // No file yet: an unnamed new file, which gets the name once complete.
  kDestinationNew,
  // An existing file: a new file beside it, renamed over it once complete.
  kDestinationReplace,
  // A file that cannot be replaced (more than one name, an owner, ACL or
  // attribute a new file cannot have, a folder that takes no new file):
  // the header is gathered in memory, then written over the old bytes.
  kDestinationInPlace,
  // No file yet, and no new file can be made beside it: the file is made at
  // once and written as the header comes; removed on failure.
  kDestinationCreated,
  // A device or a pipe: written as the header comes (a terminal after the
  // listing).
  kDestinationStream,
  // The same file as the tool's own standard output: written there, after
  // the listing when there is one.
  kDestinationStdout,
};

// The header in memory, in blocks that are allocated as it grows.
struct GatherBlock;
struct Gathered {
  GatherBlock* first = nullptr;
  GatherBlock* last = nullptr;
  int64_t size = 0;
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
