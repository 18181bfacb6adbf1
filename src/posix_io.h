// Writing a whole block to a descriptor, shared by the POSIX files.
#ifndef TAMBRIL_POSIX_IO_H_
#define TAMBRIL_POSIX_IO_H_

#include <errno.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

// At offset (pwrite), or at the descriptor's own position when offset is
// negative (write). False on any error or a write that makes no progress.
// Safe in a signal handler.
inline bool write_all_at(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = offset < 0 ? write(fd, data, size) : pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    if (offset >= 0) offset += n;
  }
  return true;
}

inline bool write_all(int fd, const char* data, size_t size) {
  return write_all_at(fd, data, size, -1);
}

#endif  // TAMBRIL_POSIX_IO_H_
