// Replacing the destination header, for the writer.
#ifndef TAMBRIL_DESTINATION_H_
#define TAMBRIL_DESTINATION_H_

#include <cstddef>
#include <string>

// When the destination is a regular file, or missing, the header goes to a
// new file beside it that replaces it only once complete.
struct Destination {
  int fd;
  bool replacing;
  std::string target_path;
  std::string temp_path;
};

bool destination_open(const char* path, Destination* destination);
bool destination_write(Destination* destination, const char* data, size_t size);
// Closes the header and puts it in place; false if either step fails, and
// then the temporary file is gone.
bool destination_commit(Destination* destination);
// Closes and removes what was written, leaving the old destination.
void destination_abort(Destination* destination);

#endif  // TAMBRIL_DESTINATION_H_
