// Writing a whole block to a runtime descriptor, shared by the Windows files.
#ifndef TAMBRIL_WIN32_IO_H_
#define TAMBRIL_WIN32_IO_H_

#include <io.h>

#include <cstddef>

// In writes of at most max_chunk bytes (consoles refuse big ones).
inline bool write_all(int fd, const char* data, size_t size, size_t max_chunk = 1u << 30) {
  while (size > 0) {
    unsigned chunk = static_cast<unsigned>(size > max_chunk ? max_chunk : size);
    int n = _write(fd, data, chunk);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

#endif  // TAMBRIL_WIN32_IO_H_
