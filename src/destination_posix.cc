#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "cleanup_posix.h"
#include "destination.h"
#include "posix_io.h"
#include "source_posix.h"

// Follows a chain of symbolic links to the file at its end, so that a linked
// destination stays a link. Gives up after as many hops as the kernel allows.
static std::string resolve_links(const char* path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
    ssize_t n = readlink(current.c_str(), &target[0], target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return current;
    target.resize(static_cast<size_t>(n));
    if (target[0] == '/') {
      current = target;
    } else {
      size_t slash = current.rfind('/');
      current.resize(slash == std::string::npos ? 0 : slash + 1);
      current += target;
    }
  }
  return current;
}

static int create_temp_beside(const std::string& target, std::string* temp_path) {
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t seed = static_cast<uint64_t>(getpid()) * 2654435761u ^
                  static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec);
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    char name[64];
    snprintf(name, sizeof name, ".tambril-%d-%08x.tmp", static_cast<int>(getpid()),
             static_cast<unsigned>(seed >> 32));
    *temp_path = folder + name;
    // 0666 under the umask, as a file the tool creates directly would get.
    int fd = open(temp_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool destination_open(const char* path, Destination* destination) {
  destination->fd = -1;
  destination->replacing = false;
  destination->target_path = resolve_links(path);
  destination->temp_path.clear();
  const char* target = destination->target_path.c_str();

  struct stat st;
  bool exists = stat(target, &st) == 0;
  if (!exists && errno != ENOENT) {
    // Something in the way (a loop of links, a file used as a folder): let
    // the open say so.
    destination->fd = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return destination->fd >= 0;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // Devices and pipes are written where they are; a folder fails here.
    destination->fd = open(target, O_WRONLY | O_TRUNC | O_CLOEXEC);
    return destination->fd >= 0;
  }

  // An existing file must be writable, as it would have to be to write it in
  // place; opening it without emptying it checks that and loses nothing.
  int in_place = -1;
  if (exists) {
    in_place = open(target, O_WRONLY | O_CLOEXEC);
    if (in_place < 0) return false;
  }

  int temp = create_temp_beside(destination->target_path, &destination->temp_path);
  if (temp >= 0) {
    if (exists) {
      fchmod(temp, st.st_mode & 07777);
      close(in_place);
    }
    destination->fd = temp;
    destination->replacing = true;
    cleanup_remove_on_fault(destination->temp_path);
    return true;
  }
  destination->temp_path.clear();

  if (!exists) {
    destination->fd = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return destination->fd >= 0;
  }
  if (!source_detach_from(st) || ftruncate(in_place, 0) != 0) {
    close(in_place);
    return false;
  }
  destination->fd = in_place;
  return true;
}

bool destination_write(Destination* destination, const char* data, size_t size) {
  return write_all(destination->fd, data, size);
}

bool destination_commit(Destination* destination) {
  cleanup_remove_nothing();
  bool ok = close(destination->fd) == 0;
  destination->fd = -1;
  if (!destination->replacing) return ok;
  if (ok) ok = rename(destination->temp_path.c_str(), destination->target_path.c_str()) == 0;
  if (!ok) unlink(destination->temp_path.c_str());
  return ok;
}

void destination_abort(Destination* destination) {
  cleanup_remove_nothing();
  if (destination->fd >= 0) close(destination->fd);
  destination->fd = -1;
  if (destination->replacing) unlink(destination->temp_path.c_str());
}
