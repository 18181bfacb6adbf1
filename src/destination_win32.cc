#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "destination.h"
#include "win32_io.h"

static size_t folder_end(const std::string& path) {
  size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? 0 : cut + 1;
}

static int create_temp_beside(const std::string& target, std::string* temp_path) {
  std::string folder = target.substr(0, folder_end(target));
  unsigned seed = static_cast<unsigned>(_getpid()) * 2654435761u ^ GetTickCount();
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 1103515245u + 12345u;
    char name[64];
    snprintf(name, sizeof name, ".tambril-%d-%08x.tmp", _getpid(), seed);
    *temp_path = folder + name;
    int fd =
        _open(temp_path->c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool destination_open(const char* path, Destination* destination) {
  destination->fd = -1;
  destination->replacing = false;
  destination->target_path = path;
  destination->temp_path.clear();

  struct _stati64 st;
  bool exists = _stati64(path, &st) == 0;
  if (exists && (st.st_mode & _S_IFMT) != _S_IFREG) {
    // Devices are written where they are; a folder fails here.
    destination->fd = _open(path, _O_WRONLY | _O_TRUNC | _O_BINARY);
    return destination->fd >= 0;
  }

  // An existing file must be writable, as it would have to be to write it in
  // place. The check lets others delete or replace the file meanwhile, so
  // that it cannot make another run's replacement fail.
  if (exists) {
    HANDLE check =
        CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (check == INVALID_HANDLE_VALUE) return false;
    CloseHandle(check);
  }

  int temp = create_temp_beside(destination->target_path, &destination->temp_path);
  if (temp >= 0) {
    destination->fd = temp;
    destination->replacing = true;
    return true;
  }
  destination->temp_path.clear();

  if (!exists) {
    destination->fd =
        _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    return destination->fd >= 0;
  }
  int in_place = _open(path, _O_WRONLY | _O_BINARY);
  if (in_place < 0) return false;
  if (_chsize_s(in_place, 0) != 0) {
    _close(in_place);
    return false;
  }
  destination->fd = in_place;
  return true;
}

bool destination_write(Destination* destination, const char* data, size_t size) {
  return write_all(destination->fd, data, size);
}

bool destination_commit(Destination* destination) {
  bool ok = _close(destination->fd) == 0;
  destination->fd = -1;
  if (!destination->replacing) return ok;
  // Replaces an existing destination in one step. While another program
  // has the destination open (a compiler reading it, a scanner, a parallel
  // run) Windows refuses; that passes, so try again for a while.
  for (int attempt = 0; ok; ++attempt) {
    if (MoveFileExA(destination->temp_path.c_str(), destination->target_path.c_str(),
                    MOVEFILE_REPLACE_EXISTING)) {
      break;
    }
    DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 200) {
      ok = false;
    } else {
      Sleep(10);
    }
  }
  if (!ok) _unlink(destination->temp_path.c_str());
  return ok;
}

void destination_abort(Destination* destination) {
  if (destination->fd >= 0) _close(destination->fd);
  destination->fd = -1;
  if (destination->replacing) _unlink(destination->temp_path.c_str());
}
