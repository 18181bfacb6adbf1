// Replacing the destination header, for the writer: the header is complete
// or the old file is exactly as it was, and no temporary file is left.
#ifndef TAMBRIL_DESTINATION_H_
#define TAMBRIL_DESTINATION_H_

#include <cstddef>
#include <cstdint>
#include <string>

enum DestinationMode {
  // The header goes to a new file beside the destination, which replaces it
  // once complete.
  kDestinationReplace,
  // A device or a pipe: written as the header comes.
  kDestinationStream,
  // A file that cannot be replaced: the header is gathered in memory and
  // written over the old bytes only when it is whole and has room.
  kDestinationInPlace,
  // The tool's own standard output: gathered, then written there in order.
  kDestinationStdout,
};

struct Destination {
  DestinationMode mode;
  int fd;                   // where the bytes go as they come; -1 when gathered
  int in_place_fd;          // the destination itself, opened for writing; -1 if not
  bool created;             // the tool made the destination and removes it on failure
  std::string target_path;  // the file that the replacement is renamed to
  std::string temp_path;    // the named temporary file, if there is one
  std::string gathered;     // the header, for the modes that gather it
  // Replacing an existing file, the write-out to disk is started as the
  // header comes: the bytes written so far, and the first not yet sent out.
  bool starts_writeback = false;
  int64_t written = 0;
  int64_t writeback_from = 0;
};

bool destination_open(const char* path, Destination* destination);
bool destination_write(Destination* destination, const char* data, size_t size);
// Puts the header in place and closes everything; false if that fails, and
// then the old destination is as it was and no temporary file is left.
bool destination_commit(Destination* destination);
// Closes and removes what was written, leaving the old destination.
void destination_abort(Destination* destination);

#endif  // TAMBRIL_DESTINATION_H_
