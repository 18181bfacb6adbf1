// Writing a whole block to a descriptor, shared by the POSIX files.
#ifndef TAMBRIL_POSIX_IO_H_
#define TAMBRIL_POSIX_IO_H_

#include <errno.h>
#include <unistd.h>

#include <cstddef>

// False on any error or a write that makes no progress. Safe in a signal
// handler.
inline bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

#endif  // TAMBRIL_POSIX_IO_H_
