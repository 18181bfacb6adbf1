// Writing a whole block to a runtime descriptor, shared by the Windows files.
#ifndef TAMBRIL_WIN32_IO_H_
#define TAMBRIL_WIN32_IO_H_

#include <io.h>

#include <cstddef>

inline bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    int n = _write(fd, data, chunk);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

#endif  // TAMBRIL_WIN32_IO_H_
