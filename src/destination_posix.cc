#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cleanup_posix.h"
#include "destination.h"
#include "posix_io.h"

static bool starts_with(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Links that stand for an open descriptor. Their text (pipe:[N], a deleted
// file's old name) is no path to put a file at, so they are only opened.
static bool is_descriptor_link(const char* path) {
  if (starts_with(path, "/dev/fd/") || starts_with(path, "/proc/self/fd/") ||
      starts_with(path, "/proc/thread-self/fd/") || strcmp(path, "/dev/stdin") == 0 ||
      strcmp(path, "/dev/stdout") == 0 || strcmp(path, "/dev/stderr") == 0) {
    return true;
  }
  if (!starts_with(path, "/proc/")) return false;
  const char* p = path + 6;
  if (*p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') ++p;
  return starts_with(p, "/fd/");
}

// Whether the kernel refuses to follow links planted by others (Linux's
// fs.protected_symlinks).
static bool kernel_protects_symlinks() {
  static const bool on = [] {
    int fd = open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC);
    char value = '0';
    if (fd >= 0) {
      if (read(fd, &value, 1) != 1) value = '0';
      close(fd);
    }
    return value == '1';
  }();
  return on;
}

// A link in a sticky folder that others may write, followed by someone who
// neither owns the link nor the folder. Where the kernel refuses to follow
// such a link on open, the tool does not follow it to make a new file either.
static bool is_planted_link(const std::string& link, const struct stat& link_st) {
  if (!kernel_protects_symlinks()) return false;
  size_t slash = link.rfind('/');
  std::string folder = slash == std::string::npos ? "." : link.substr(0, slash + 1);
  struct stat folder_st;
  if (stat(folder.c_str(), &folder_st) != 0) return true;
  bool shared_sticky = (folder_st.st_mode & S_ISVTX) && (folder_st.st_mode & S_IWOTH);
  return shared_sticky && link_st.st_uid != geteuid() && link_st.st_uid != folder_st.st_uid;
}

// Follows a chain of symbolic links to the file at its end, so that a linked
// destination stays a link. False when a link may not be followed; gives up
// after as many hops as the kernel allows.
static bool resolve_links(const char* path, std::string* resolved) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (is_planted_link(current, st)) {
      errno = EACCES;
      return false;
    }
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
    ssize_t n = readlink(current.c_str(), &target[0], target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) break;
    target.resize(static_cast<size_t>(n));
    if (target[0] == '/') {
      current = target;
    } else {
      size_t slash = current.rfind('/');
      current.resize(slash == std::string::npos ? 0 : slash + 1);
      current += target;
    }
  }
  *resolved = current;
  return true;
}

static std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Names in the folder that no other run picks at the same moment.
static std::string temp_name_beside(const std::string& target, uint64_t* seed) {
  *seed = *seed * 6364136223846793005ULL + 1442695040888963407ULL;
  char name[64];
  snprintf(name, sizeof name, ".tambril-%d-%08x.tmp", static_cast<int>(getpid()),
           static_cast<unsigned>(*seed >> 32));
  return folder_of(target) + name;
}

static uint64_t temp_seed() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(getpid()) * 2654435761u ^ static_cast<uint64_t>(now.tv_nsec) ^
         static_cast<uint64_t>(now.tv_sec);
}

// A new file in the target's folder with the given permission bits from the
// start. Where the system allows, it has no name until it is complete
// (temp_path stays empty), so that not even SIGKILL leaves it behind.
static int create_temp_beside(const std::string& target, mode_t mode, std::string* temp_path) {
  temp_path->clear();
#if defined(O_TMPFILE)
  // Naming it later goes through /proc (or needs privileges): without /proc,
  // use a named file from the start.
  if (access("/proc/self/fd", X_OK) == 0) {
    std::string folder = folder_of(target);
    int fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
  }
#endif
  uint64_t seed = temp_seed();
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp_path = temp_name_beside(target, &seed);
    int fd = open(temp_path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      cleanup_remove_on_fault(*temp_path);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  temp_path->clear();
  return -1;
}

// Gives the unnamed temporary file a name beside the target; false if it
// cannot have one.
static bool name_temp(Destination* destination) {
#if defined(O_TMPFILE)
  char fd_path[64];
  snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", destination->fd);
  uint64_t seed = temp_seed();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temp_name_beside(destination->target_path, &seed);
    cleanup_remove_on_fault(name);
    if (linkat(destination->fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ||
        linkat(AT_FDCWD, fd_path, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      destination->temp_path = name;
      return true;
    }
    cleanup_remove_nothing();
    if (errno != EEXIST) return false;
  }
#else
  (void)destination;
#endif
  return false;
}

// Rewrites a file with the whole header, which is in memory. Nothing of the
// old content is touched until the new content has room: the part past the
// old end is written first (a full disk or a size limit stops it there, and
// the file is cut back to its old size). Then signals are held off while the
// old bytes are overwritten and the file is cut to its new size.
static bool write_in_place(int fd, const char* data, size_t size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      size > limit.rlim_cur) {
    return false;
  }
  size_t old_size = static_cast<size_t>(st.st_size);
  if (size > old_size) {
    if (!write_all_at(fd, data + old_size, size - old_size, static_cast<off_t>(old_size))) {
      // Back to the old size; the write has failed whatever this gives.
      static_cast<void>(ftruncate(fd, static_cast<off_t>(old_size)) == 0);
      return false;
    }
  }
  cleanup_hold_signals();
  bool ok = write_all_at(fd, data, size < old_size ? size : old_size, 0);
  if (ok && size < old_size) ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  cleanup_release_signals();
  return ok;
}

static void close_fd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

static void reset(Destination* destination) {
  destination->mode = kDestinationReplace;
  destination->fd = -1;
  destination->in_place_fd = -1;
  destination->created = false;
  destination->target_path.clear();
  destination->temp_path.clear();
  destination->gathered.clear();
  destination->starts_writeback = false;
  destination->written = 0;
  destination->writeback_from = 0;
}

static bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An existing file, opened for writing as a plain open would open it: in
// place if it can only be reached through its descriptor or cannot be
// replaced by a file of the same owner and group, else replaced.
// False when the path no longer names the opened file: another run replaced
// it meanwhile, and the caller opens it again.
static bool open_existing(const char* path, int fd, const struct stat& st, Destination* destination,
                          bool last_try) {
  destination->in_place_fd = fd;
  destination->mode = kDestinationInPlace;
  if (is_descriptor_link(path)) return true;
  struct stat resolved;
  if (!resolve_links(path, &destination->target_path)) return true;
  if (stat(destination->target_path.c_str(), &resolved) != 0 || !same_file(st, resolved)) {
    if (last_try) return true;
    close(fd);
    destination->in_place_fd = -1;
    return false;
  }
  int temp =
      create_temp_beside(destination->target_path, st.st_mode & 0777, &destination->temp_path);
  if (temp < 0) return true;
  // The owner first: changing it clears the set-id bits.
  struct stat made;
  bool kept = fstat(temp, &made) == 0 && ((made.st_uid == st.st_uid && made.st_gid == st.st_gid) ||
                                          fchown(temp, st.st_uid, st.st_gid) == 0);
  if (!kept || fchmod(temp, st.st_mode & 07777) != 0) {
    close(temp);
    if (!destination->temp_path.empty()) unlink(destination->temp_path.c_str());
    destination->temp_path.clear();
    cleanup_remove_nothing();
    return true;
  }
  destination->fd = temp;
  destination->mode = kDestinationReplace;
  destination->starts_writeback = true;
  return true;
}

bool destination_open(const char* path, Destination* destination) {
  // Reached the way the kernel reaches it, with every rule it applies to a
  // plain open, and without emptying it.
  int fd;
  for (int attempt = 0;; ++attempt) {
    reset(destination);
    fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) break;
    struct stat st, out;
    if (fstat(fd, &st) != 0) {
      close(fd);
      return false;
    }
    bool is_stdout = fstat(STDOUT_FILENO, &out) == 0 && same_file(st, out);
    if (is_stdout && (!S_ISREG(st.st_mode) || is_descriptor_link(path))) {
      close(fd);
      destination->mode = kDestinationStdout;
      return true;
    }
    if (!S_ISREG(st.st_mode)) {
      destination->fd = fd;
      destination->mode = kDestinationStream;
      return true;
    }
    if (open_existing(path, fd, st, destination, attempt == 20)) return true;
  }
  if (errno != ENOENT || is_descriptor_link(path)) return false;

  // Missing, or a link to a missing file.
  if (!resolve_links(path, &destination->target_path)) return false;
  destination->fd = create_temp_beside(destination->target_path, 0666, &destination->temp_path);
  if (destination->fd >= 0) return true;
  destination->fd = open(destination->target_path.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  if (destination->fd < 0) return false;
  destination->mode = kDestinationStream;
  destination->created = true;
  return true;
}

// A rename over an existing file makes ext4 and btrfs write the new file out
// to disk before the rename, and the tool sat idle there until the disk was
// done. So the write-out is started step by step as the header comes, and
// the disk works while the table is still being read. Nothing else changes:
// every byte still reaches the file before the rename.
static const int64_t kWritebackStep = int64_t{8} << 20;
// Steps end on a multiple of any page size, so that no page is sent out
// while it is still being filled.
static const int64_t kWritebackUnit = 64 << 10;

static void start_writeback(Destination* destination, size_t size) {
  destination->written += static_cast<int64_t>(size);
  int64_t end = destination->written / kWritebackUnit * kWritebackUnit;
  if (end - destination->writeback_from < kWritebackStep) return;
#if defined(SYNC_FILE_RANGE_WRITE)
  // Only a request: where it fails, the rename writes the file out as before.
  sync_file_range(destination->fd, destination->writeback_from, end - destination->writeback_from,
                  SYNC_FILE_RANGE_WRITE);
#endif
  destination->writeback_from = end;
}

bool destination_write(Destination* destination, const char* data, size_t size) {
  if (destination->fd < 0) {
    destination->gathered.append(data, size);
    return true;
  }
  if (!write_all(destination->fd, data, size)) return false;
  if (destination->starts_writeback) start_writeback(destination, size);
  return true;
}

// The replacement could not be renamed over the destination (another user's
// file in a sticky folder, a mount point, no room for a name): write its
// bytes into the destination instead.
static bool write_temp_in_place(Destination* destination) {
  struct stat st;
  if (destination->in_place_fd < 0 || fstat(destination->fd, &st) != 0) return false;
  size_t size = static_cast<size_t>(st.st_size);
  if (size == 0) return write_in_place(destination->in_place_fd, "", 0);
  void* bytes = mmap(nullptr, size, PROT_READ, MAP_SHARED, destination->fd, 0);
  if (bytes == MAP_FAILED) return false;
  bool ok = write_in_place(destination->in_place_fd, static_cast<const char*>(bytes), size);
  munmap(bytes, size);
  return ok;
}

static bool commit_replacement(Destination* destination) {
  // Held off from the moment the file has a name until it has replaced the
  // destination, so that no signal leaves it behind.
  cleanup_hold_signals();
  bool named = !destination->temp_path.empty() || name_temp(destination);
  bool ok = named && rename(destination->temp_path.c_str(), destination->target_path.c_str()) == 0;
  if (!ok && named) unlink(destination->temp_path.c_str());
  cleanup_remove_nothing();
  cleanup_release_signals();
  if (!ok) ok = write_temp_in_place(destination);
  return ok;
}

bool destination_commit(Destination* destination) {
  bool ok = true;
  switch (destination->mode) {
    case kDestinationReplace:
      ok = commit_replacement(destination);
      break;
    case kDestinationStream:
      break;
    case kDestinationInPlace:
      ok = write_in_place(destination->in_place_fd, destination->gathered.data(),
                          destination->gathered.size());
      break;
    case kDestinationStdout:
      ok = write_all(STDOUT_FILENO, destination->gathered.data(), destination->gathered.size());
      break;
  }
  if (destination->fd >= 0 && close(destination->fd) != 0) ok = false;
  destination->fd = -1;
  if (destination->in_place_fd >= 0 && close(destination->in_place_fd) != 0) ok = false;
  destination->in_place_fd = -1;
  if (!ok && destination->created) unlink(destination->target_path.c_str());
  return ok;
}

void destination_abort(Destination* destination) {
  if (!destination->temp_path.empty()) unlink(destination->temp_path.c_str());
  cleanup_remove_nothing();
  close_fd(&destination->fd);
  close_fd(&destination->in_place_fd);
  if (destination->created) unlink(destination->target_path.c_str());
}
