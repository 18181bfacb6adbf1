// Reading the table on Windows: opened by its wide name, read into memory.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "source.h"
#include "wide_win32.h"

int source_open(const char* path) {
  return _wopen(system_path(path).c_str(), _O_RDONLY | _O_BINARY);
}

bool source_is_folder(const char* path) {
  DWORD attributes = GetFileAttributesW(system_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

SourceKind source_measure(int fd, int64_t* size) {
  struct _stati64 st;
  if (_fstati64(fd, &st) != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR) return kSourceUnreadable;
  if ((st.st_mode & _S_IFMT) == _S_IFREG) {
    *size = st.st_size;
    return kSourceMeasured;
  }
  // Pipes and consoles have no size: read them to their end.
  return kSourceStream;
}

int64_t source_read(int fd, char* data, int64_t size) {
  unsigned ask = size > (1 << 30) ? (1u << 30) : static_cast<unsigned>(size);
  int n = _read(fd, data, ask);
  return n < 0 ? -1 : n;
}

void source_close(int fd) {
  _close(fd);
}

const char* source_map(int, const char*, int64_t) {
  return nullptr;
}

bool source_unchanged() {
  // Tables are read into memory here.
  return true;
}
