#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "destination.h"
#include "win32_io.h"

// What the console control handler needs: it runs on a thread of its own
// when Ctrl-C, Ctrl-Break or closing the window ends the process.
static struct {
  char temp_path[MAX_PATH + 1];
  volatile LONG overwriting;  // the old bytes are being overwritten
} cleanup;

static BOOL WINAPI on_console_event(DWORD) {
  // An overwrite runs to its end first.
  while (cleanup.overwriting) Sleep(1);
  // The file goes once its last handle closes, as the process ends.
  if (cleanup.temp_path[0]) DeleteFileA(cleanup.temp_path);
  return FALSE;
}

static void remove_on_exit(const std::string& path) {
  static bool installed = false;
  if (!installed) installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
  if (path.size() < sizeof cleanup.temp_path) {
    memcpy(cleanup.temp_path, path.c_str(), path.size() + 1);
  }
}

static void remove_nothing_on_exit() {
  cleanup.temp_path[0] = '\0';
}

static size_t folder_end(const std::string& path) {
  size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? 0 : cut + 1;
}

// A runtime descriptor for a handle, which it then owns; -1 on failure.
static int descriptor_for(HANDLE handle, int flags) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

// A new file beside the target. Every later step on it (the replace, the
// removal) takes the same path, so its full path must stay within what the
// ANSI functions accept.
static int create_temp_beside(const std::string& target, std::string* temp_path) {
  std::string folder = target.substr(0, folder_end(target));
  unsigned seed = static_cast<unsigned>(_getpid()) * 2654435761u ^ GetTickCount();
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 1103515245u + 12345u;
    char name[64];
    snprintf(name, sizeof name, ".tambril-%d-%08x.tmp", _getpid(), seed);
    *temp_path = folder + name;
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(temp_path->c_str(), sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full) break;
    HANDLE handle = CreateFileA(temp_path->c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      remove_on_exit(*temp_path);
      return descriptor_for(handle, _O_RDWR | _O_BINARY);
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  temp_path->clear();
  return -1;
}

static void reset(Destination* destination) {
  destination->mode = kDestinationReplace;
  destination->fd = -1;
  destination->in_place_fd = -1;
  destination->created = false;
  destination->target_path.clear();
  destination->temp_path.clear();
  destination->gathered.clear();
}

// Opens the destination for writing without emptying it. Another program
// that holds it open passes: only a sharing violation is tried again.
static HANDLE open_existing(const char* path) {
  for (int attempt = 0;; ++attempt) {
    HANDLE handle =
        CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION ||
        attempt == 200) {
      return handle;
    }
    Sleep(10);
  }
}

static int open_in_place(const char* path) {
  HANDLE handle = open_existing(path);
  return handle == INVALID_HANDLE_VALUE ? -1 : descriptor_for(handle, _O_WRONLY | _O_BINARY);
}

bool destination_open(const char* path, Destination* destination) {
  reset(destination);
  destination->target_path = path;
  HANDLE handle = open_existing(path);
  if (handle != INVALID_HANDLE_VALUE) {
    // Devices (NUL, CON, COM1) and pipes are written where they are.
    DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
      destination->fd = descriptor_for(handle, _O_WRONLY | _O_BINARY);
      destination->mode = kDestinationStream;
      return destination->fd >= 0;
    }
    // Not held open meanwhile: that would make other runs' replacements of
    // the same file fail. It is opened again should it be written in place.
    CloseHandle(handle);
    destination->fd = create_temp_beside(destination->target_path, &destination->temp_path);
    if (destination->fd < 0) {
      destination->mode = kDestinationInPlace;
      destination->in_place_fd = open_in_place(path);
      if (destination->in_place_fd < 0) return false;
    }
    return true;
  }
  DWORD error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND) return false;

  destination->fd = create_temp_beside(destination->target_path, &destination->temp_path);
  if (destination->fd >= 0) return true;
  handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  destination->fd = descriptor_for(handle, _O_WRONLY | _O_BINARY);
  destination->mode = kDestinationStream;
  destination->created = true;
  return destination->fd >= 0;
}

bool destination_write(Destination* destination, const char* data, size_t size) {
  if (destination->fd < 0) {
    destination->gathered.append(data, size);
    return true;
  }
  return write_all(destination->fd, data, size);
}

// Cuts the file to size bytes (64-bit, unlike the runtime's _chsize).
static bool cut_to(int fd, __int64 size) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  LARGE_INTEGER at;
  at.QuadPart = size;
  return handle != INVALID_HANDLE_VALUE && SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) &&
         SetEndOfFile(handle);
}

// Rewrites the file with the whole header, which is in memory: the part past
// the old end first (a full disk stops it there and the file is cut back),
// then the old bytes, which the console handler lets finish.
static bool write_in_place(int fd, const char* data, size_t size) {
  __int64 old_size = _filelengthi64(fd);
  if (old_size < 0) return false;
  size_t old = static_cast<size_t>(old_size);
  if (size > old) {
    if (_lseeki64(fd, old_size, SEEK_SET) != old_size || !write_all(fd, data + old, size - old)) {
      cut_to(fd, old_size);
      return false;
    }
  }
  InterlockedExchange(&cleanup.overwriting, 1);
  bool ok = _lseeki64(fd, 0, SEEK_SET) == 0 && write_all(fd, data, size < old ? size : old);
  if (ok && size < old) ok = cut_to(fd, static_cast<__int64>(size));
  InterlockedExchange(&cleanup.overwriting, 0);
  return ok;
}

// The temporary file's bytes, for writing them in place instead.
static bool read_back(int fd, std::string* bytes) {
  __int64 size = _filelengthi64(fd);
  if (size < 0 || static_cast<uint64_t>(size) > SIZE_MAX) return false;
  bytes->resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes->size()) {
    size_t left = bytes->size() - done;
    int n =
        _read(fd, &(*bytes)[done], left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Puts the complete temporary file in the destination's place, in one step,
// with the old file's attributes (hidden, system, archive). ReplaceFile
// would keep more, but it is not one step everywhere (Wine removes the old
// file first), and a reader must always find a whole file. While another
// program holds the destination open Windows refuses; that passes, so try
// again for a while.
static bool replace(Destination* destination) {
  const char* target = destination->target_path.c_str();
  const char* temp = destination->temp_path.c_str();
  DWORD attributes = GetFileAttributesA(target);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    const DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                        FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (attributes & kKept) SetFileAttributesA(temp, attributes & kKept);
  }
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExA(temp, target, MOVEFILE_REPLACE_EXISTING)) return true;
    // Wine, and Windows for a file open without delete sharing, say
    // "access denied" while the file is in use.
    DWORD error = GetLastError();
    bool in_use = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
                  error == ERROR_LOCK_VIOLATION;
    if (!in_use || attempt == 200) return false;
    Sleep(10);
  }
}

static bool commit_replacement(Destination* destination) {
  bool ok = _close(destination->fd) == 0;
  destination->fd = -1;
  if (ok && !replace(destination)) {
    // Refused for good although the file may be written: write it in place.
    std::string bytes;
    int temp = _open(destination->temp_path.c_str(), _O_RDONLY | _O_BINARY);
    destination->in_place_fd = open_in_place(destination->target_path.c_str());
    ok = temp >= 0 && destination->in_place_fd >= 0 && read_back(temp, &bytes) &&
         write_in_place(destination->in_place_fd, bytes.data(), bytes.size());
    if (temp >= 0) _close(temp);
  }
  // Gone whatever happened; after a replace there is nothing by that name.
  DeleteFileA(destination->temp_path.c_str());
  remove_nothing_on_exit();
  return ok;
}

bool destination_commit(Destination* destination) {
  bool ok = true;
  switch (destination->mode) {
    case kDestinationReplace:
      ok = commit_replacement(destination);
      break;
    case kDestinationStream:
    case kDestinationStdout:
      break;
    case kDestinationInPlace:
      ok = write_in_place(destination->in_place_fd, destination->gathered.data(),
                          destination->gathered.size());
      break;
  }
  if (destination->fd >= 0 && _close(destination->fd) != 0) ok = false;
  destination->fd = -1;
  if (destination->in_place_fd >= 0 && _close(destination->in_place_fd) != 0) ok = false;
  destination->in_place_fd = -1;
  if (!ok && destination->created) DeleteFileA(destination->target_path.c_str());
  return ok;
}

void destination_abort(Destination* destination) {
  if (destination->fd >= 0) _close(destination->fd);
  destination->fd = -1;
  if (destination->in_place_fd >= 0) _close(destination->in_place_fd);
  destination->in_place_fd = -1;
  if (!destination->temp_path.empty()) DeleteFileA(destination->temp_path.c_str());
  remove_nothing_on_exit();
  if (destination->created) DeleteFileA(destination->target_path.c_str());
}
