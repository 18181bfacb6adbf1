// The file primitives on POSIX systems (and Linux's extras where it has them:
// unnamed temporary files, extended attributes, early write-out).
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif

#include "file_ops.h"
#include "interrupt.h"
#include "posix_io.h"

static int fd_of(FileRef file) {
  return static_cast<int>(file);
}

static int error_or(int fallback) {
  return errno ? errno : fallback;
}

int error_no_memory() {
  return ENOMEM;
}

int error_exists() {
  return EEXIST;
}

int error_bad_name() {
  return ENOENT;
}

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

static void identity_from(const struct stat& st, FileIdentity* identity) {
  identity->kind = S_ISREG(st.st_mode)   ? kFileRegular
                   : S_ISDIR(st.st_mode) ? kFileFolder
                                         : kFileStream;
  identity->known = true;
  identity->volume = static_cast<uint64_t>(st.st_dev);
  identity->index = static_cast<uint64_t>(st.st_ino);
  identity->size = static_cast<int64_t>(st.st_size);
  identity->links = static_cast<uint64_t>(st.st_nlink);
  identity->modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

static int identify(FileRef file, FileIdentity* identity) {
  struct stat st;
  if (fstat(fd_of(file), &st) != 0) return errno;
  identity_from(st, identity);
  // A terminal (/dev/tty, a pty by name) is a screen the listing may go to.
  if (S_ISCHR(st.st_mode) && isatty(fd_of(file))) identity->kind = kFileConsole;
  return 0;
}

static int identify_path(const std::string& path, FileIdentity* identity) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno;
  identity_from(st, identity);
  return 0;
}

static int identify_stdout(FileIdentity* identity) {
  return identify(STDOUT_FILENO, identity);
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

static std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A link in a sticky folder that others may write, owned neither by the
// follower nor by the folder's owner. Where the kernel refuses such links,
// so does resolve: one planted after the open found no file would
// otherwise send the header over a file elsewhere.
static bool is_planted_link(const std::string& link, const struct stat& link_st) {
  if (!kernel_protects_symlinks()) return false;
  std::string folder = folder_of(link);
  struct stat folder_st;
  if (stat(folder.empty() ? "." : folder.c_str(), &folder_st) != 0) return true;
  bool shared_sticky = (folder_st.st_mode & S_ISVTX) && (folder_st.st_mode & S_IWOTH);
  return shared_sticky && link_st.st_uid != geteuid() && link_st.st_uid != folder_st.st_uid;
}

// Follows a chain of symbolic links to the file at its end, so that a linked
// destination stays a link. Gives up after as many hops as the kernel allows.
static int resolve(const char* path, std::string* target, bool* only_in_place) {
  *only_in_place = is_descriptor_link(path);
  if (*only_in_place) return 0;
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (is_planted_link(current, st)) return EACCES;
    std::string text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
    ssize_t n = readlink(current.c_str(), &text[0], text.size());
    if (n <= 0 || static_cast<size_t>(n) >= text.size()) break;
    text.resize(static_cast<size_t>(n));
    if (text[0] == '/') {
      current = text;
    } else {
      current = folder_of(current).append(text);
    }
  }
  *target = current;
  return 0;
}

// One of Linux's fs.protected_* settings: 0 (off), 1 or 2.
static int protection_level(const char* setting) {
  int fd = open(setting, O_RDONLY | O_CLOEXEC);
  char value = '0';
  if (fd >= 0) {
    if (read(fd, &value, 1) != 1) value = '0';
    close(fd);
  }
  return value >= '0' && value <= '9' ? value - '0' : 0;
}

// How strictly Linux guards this kind of file in sticky folders
// (fs.protected_regular, fs.protected_fifos): 0, 1 or 2.
static int sticky_protection(const struct stat& st) {
  static const int regular = protection_level("/proc/sys/fs/protected_regular");
  static const int fifos = protection_level("/proc/sys/fs/protected_fifos");
  return S_ISREG(st.st_mode) ? regular : S_ISFIFO(st.st_mode) ? fifos : 0;
}

// A file or FIFO that another user made in a sticky folder that others may
// write: where the kernel refuses it to an open that may create it, as a
// shell's redirect is, the tool refuses it too.
static bool planted_in_sticky_folder(const std::string& path, const struct stat& st) {
  std::string folder = folder_of(path);
  struct stat folder_st;
  if (stat(folder.empty() ? "." : folder.c_str(), &folder_st) != 0) return false;
  if (!(folder_st.st_mode & S_ISVTX) || st.st_uid == folder_st.st_uid || st.st_uid == geteuid()) {
    return false;
  }
  // Read only here, where it decides: most runs never get this far.
  int level = sticky_protection(st);
  if (level == 0) return false;
  return (folder_st.st_mode & S_IWOTH) || (level >= 2 && (folder_st.st_mode & S_IWGRP));
}

// The path's file (opened: as it was opened) as the kernel would judge it on
// such an open: the file at the end of its links, in the folder it is in.
static bool refused_as_planted(const char* path, const struct stat* opened) {
  struct stat st;
  if (opened) {
    st = *opened;
  } else if (stat(path, &st) != 0) {
    return false;
  }
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return false;
  std::string target;
  bool descriptor_link = false;
  if (resolve(path, &target, &descriptor_link) != 0 || descriptor_link) return false;
  return planted_in_sticky_folder(target, st);
}

// A regular file is opened for reading too where the caller may read it, so
// that a rewrite in place can keep the old bytes it overwrites. Never so a
// FIFO, which that would open without a reader.
static int open_regular_for_reading_too(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

static int open_for_write(const char* path, FileRef* file, bool* missing) {
  // Judged before the open too: opening a FIFO waits for its reader.
  if (refused_as_planted(path, nullptr)) return EACCES;
  int fd = open_regular_for_reading_too(path);
  if (fd < 0) fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *missing = errno == ENOENT;
    return errno;
  }
  // Another file may have taken the name since it was judged.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && refused_as_planted(path, &st)) {
    close(fd);
    return EACCES;
  }
  *file = fd;
  return 0;
}

// Names in the folder that no other run picks at the same moment.
static std::string temp_name(uint64_t* seed) {
  *seed = *seed * 6364136223846793005ULL + 1442695040888963407ULL;
  char name[64];
  snprintf(name, sizeof name, ".tambril-%d-%08x.tmp", static_cast<int>(getpid()),
           static_cast<unsigned>(*seed >> 32));
  return name;
}

static uint64_t temp_seed() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(getpid()) * 2654435761u ^ static_cast<uint64_t>(now.tv_nsec) ^
         static_cast<uint64_t>(now.tv_sec);
}

// A folder where names can be made but never removed (chattr +a): a
// temporary name there could not be renamed or removed again.
static bool keeps_every_name(int folder) {
#if defined(FS_IOC_GETFLAGS)
  int flags = 0;
  if (ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0) {
    return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
  }
#else
  (void)folder;
#endif
  return false;
}

// An unnamed file gets its name through /proc, or with the privilege root
// has: elsewhere temporary files are named from the start.
static bool can_name_unnamed_files() {
#if defined(O_TMPFILE)
  return geteuid() == 0 || access("/proc/self/fd", X_OK) == 0;
#else
  return false;
#endif
}

// Whether the folder still holds the file under its name: a folder swapped
// in the path since the file was opened is not where it is replaced.
static bool folder_holds(int dir, const std::string& name, FileRef file) {
  struct stat in_folder, opened;
  return fstatat(dir, name.c_str(), &in_folder, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(fd_of(file), &opened) == 0 && in_folder.st_dev == opened.st_dev &&
         in_folder.st_ino == opened.st_ino;
}

static int create_temp(const std::string& target, FileRef like, TempFile* temp) {
  // A replacement is private until it carries the old file's owner, group,
  // ACL and mode (copy_carried); a new file has its mode from the start.
  mode_t mode = like != kNoFile ? 0600 : 0666;
  std::string folder = folder_of(target);
  temp->target = target.substr(folder.size());
  const char* folder_path = folder.empty() ? "." : folder.c_str();
  int dir = open(folder_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#if defined(O_PATH)
  if (dir < 0 && errno == EACCES) dir = open(folder_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  if (dir < 0) return errno;
  temp->folder = dir;
  // Every later step is made in this folder, opened once.
  if (like != kNoFile && !folder_holds(dir, temp->target, like)) return ESTALE;
  bool keeps_names = keeps_every_name(dir);
  // Replacing a file takes a name of its own, which must go again.
  if (keeps_names && like != kNoFile) return EPERM;
#if defined(O_TMPFILE)
  if (can_name_unnamed_files()) {
    int fd = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
      // No descriptor to spare for the folder: names are whole paths then.
      close(dir);
      temp->folder = kNoFile;
      temp->target = target;
      fd = open(folder_path, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
      if (fd < 0) return errno;
    }
    if (fd >= 0) {
      temp->file = fd;
      return 0;
    }
  }
#endif
  if (keeps_names) return EPERM;
  uint64_t seed = temp_seed();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temp_name(&seed);
    int fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      temp->file = fd;
      temp->name = name;
      return 0;
    }
    if (errno != EEXIST) break;
  }
  return error_or(EEXIST);
}

#if defined(__linux__)
// A list of names or a value, fetched with a size that may change between
// the two calls.
static int fetch(std::string* out, ssize_t (*get)(int, const char*, char*, size_t), int fd,
                 const char* name) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    ssize_t size = get(fd, name, nullptr, 0);
    if (size < 0) return errno;
    out->assign(static_cast<size_t>(size), '\0');
    if (size == 0) return 0;
    ssize_t got = get(fd, name, &(*out)[0], out->size());
    if (got >= 0) {
      out->resize(static_cast<size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
  return ERANGE;
}

static ssize_t get_list(int fd, const char*, char* data, size_t size) {
  return flistxattr(fd, data, size);
}

static ssize_t get_value(int fd, const char* name, char* data, size_t size) {
  return fgetxattr(fd, name, data, size);
}

static bool has_name(const std::string& list, const char* name) {
  for (size_t at = 0; at < list.size(); at += strlen(&list[at]) + 1) {
    if (strcmp(&list[at], name) == 0) return true;
  }
  return false;
}

// The new file's extended attributes made those of the old one: the ACL
// (system.posix_acl_access) among them, since the mode alone would give the
// group the ACL's mask. What the folder's default ACL gave it goes.
static int copy_attributes(int from, int to) {
  std::string from_names, to_names;
  int error = fetch(&from_names, get_list, from, nullptr);
  if (error == ENOTSUP) return 0;
  if (error == 0) error = fetch(&to_names, get_list, to, nullptr);
  if (error) return error;
  for (size_t at = 0; at < to_names.size(); at += strlen(&to_names[at]) + 1) {
    const char* name = &to_names[at];
    if (!has_name(from_names, name) && fremovexattr(to, name) != 0) return errno;
  }
  std::string value, present;
  for (size_t at = 0; at < from_names.size(); at += strlen(&from_names[at]) + 1) {
    const char* name = &from_names[at];
    error = fetch(&value, get_value, from, name);
    if (error) return error;
    // The same value need not be set (a security label the user may not set).
    if (fetch(&present, get_value, to, name) == 0 && present == value) continue;
    if (fsetxattr(to, name, value.data(), value.size(), 0) != 0) return errno;
  }
  return 0;
}
#endif

// The owner first: changing it clears the set-id bits. Then the extended
// attributes and the ACL, then the mode, and a check that the new file
// carries exactly that: where the system quietly drops a bit, the old file
// is rewritten in place instead.
static int copy_carried(FileRef from, TempFile* to) {
  int old_fd = fd_of(from), new_fd = fd_of(to->file);
  struct stat old_st, new_st;
  if (fstat(old_fd, &old_st) != 0 || fstat(new_fd, &new_st) != 0) return errno;
  if ((new_st.st_uid != old_st.st_uid || new_st.st_gid != old_st.st_gid) &&
      fchown(new_fd, old_st.st_uid, old_st.st_gid) != 0) {
    return errno;
  }
#if defined(__linux__)
  int error = copy_attributes(old_fd, new_fd);
  if (error) return error;
#endif
  if (fchmod(new_fd, old_st.st_mode & 07777) != 0 || fstat(new_fd, &new_st) != 0) return errno;
  // The system clears the set-id bits of a file written by anyone but root,
  // whichever way it is written; the other bits must be kept.
  const mode_t kCompared = 01777;
  if (new_st.st_uid != old_st.st_uid || new_st.st_gid != old_st.st_gid ||
      (new_st.st_mode & kCompared) != (old_st.st_mode & kCompared)) {
    return EPERM;
  }
  return 0;
}

static int write_at(FileRef file, const char* data, size_t size, int64_t offset) {
  errno = 0;
  return write_all_at(fd_of(file), data, size, static_cast<off_t>(offset)) ? 0 : error_or(EIO);
}

static int read_at(FileRef file, char* data, size_t size, int64_t offset) {
  while (size > 0) {
    ssize_t n = pread(fd_of(file), data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return 0;
}

static int cut(FileRef file, int64_t size) {
  return ftruncate(fd_of(file), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

// The process's file-size limit (ulimit -f) refuses every write past it,
// over old bytes too.
static bool within_size_limit(int64_t size) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  return static_cast<uint64_t>(size) <= static_cast<uint64_t>(limit.rlim_cur);
}

// btrfs writes an overwritten block to new room, so a full one refuses an
// overwrite part way.
static bool overwrite_needs_room(int fd) {
#if defined(__linux__) && defined(BTRFS_SUPER_MAGIC)
  struct statfs fs;
  return fstatfs(fd, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == BTRFS_SUPER_MAGIC;
#else
  (void)fd;
  return false;
#endif
}

static int reserve(FileRef file, int64_t size, int64_t overwritten) {
  int fd = fd_of(file);
  if (!within_size_limit(size)) return EFBIG;
  if (overwrite_needs_room(fd)) {
    struct statvfs room;
    if (fstatvfs(fd, &room) == 0 &&
        static_cast<uint64_t>(room.f_bavail) * room.f_frsize < static_cast<uint64_t>(overwritten)) {
      return ENOSPC;
    }
  }
#if defined(__linux__)
  // Holes in the old file take room when overwritten; this gives it them.
  struct stat st;
  bool has_holes = fstat(fd, &st) == 0 && st.st_blocks * 512 < overwritten;
  if (has_holes && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, overwritten) != 0 && errno == ENOSPC) {
    return ENOSPC;
  }
#endif
  return 0;
}

static void set_modified(FileRef file, int64_t modified) {
  // UTIME_OMIT: the access time stays as it is.
  struct timespec times[2] = {{0, UTIME_OMIT},
                              {static_cast<time_t>(modified / 1000000000), modified % 1000000000}};
  futimens(fd_of(file), times);
}

static void start_writeback(FileRef file, int64_t offset, int64_t size) {
#if defined(SYNC_FILE_RANGE_WRITE)
  // Only a request: where it fails, the rename writes the file out as before.
  sync_file_range(fd_of(file), offset, size, SYNC_FILE_RANGE_WRITE);
#else
  (void)file;
  (void)offset;
  (void)size;
#endif
}

static void widen_pipe(FileRef file) {
#if defined(F_SETPIPE_SZ)
  struct stat st;
  // 1 MiB is what Linux lets anyone ask for (fs.pipe-max-size).
  if (fstat(fd_of(file), &st) == 0 && S_ISFIFO(st.st_mode))
    fcntl(fd_of(file), F_SETPIPE_SZ, 1 << 20);
#else
  (void)file;
#endif
}

// The folder the temporary file's names are in, or the current folder when
// they are whole paths.
static int dir_of(const TempFile& temp) {
  return temp.folder == kNoFile ? AT_FDCWD : fd_of(temp.folder);
}

// Links the unnamed file to a name in its folder.
static int link_unnamed(const TempFile& temp, const char* name) {
#if defined(O_TMPFILE)
  int dir = dir_of(temp), fd = fd_of(temp.file);
  if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
  // Without the privilege that takes, through /proc.
  char fd_path[64];
  snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, fd_path, dir, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
#else
  (void)temp;
  (void)name;
  return ENOTSUP;
#endif
}

static int name_temp(TempFile* temp) {
  uint64_t seed = temp_seed();
  std::string folder = temp->folder == kNoFile ? folder_of(temp->target) : std::string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = folder + temp_name(&seed);
    int error = link_unnamed(*temp, name.c_str());
    if (!error) {
      temp->name = name;
      return 0;
    }
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

static int reopen_temp(TempFile* temp) {
  int fd = openat(dir_of(*temp), temp->name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  temp->file = fd;
  return 0;
}

static int rename_temp(const TempFile& temp) {
  int dir = dir_of(temp);
  return renameat(dir, temp.name.c_str(), dir, temp.target.c_str()) == 0 ? 0 : errno;
}

static int link_new(TempFile* temp) {
  // A named one takes the name by rename; a file made meanwhile by another
  // run is then replaced, as that run would have replaced this one.
  if (!temp->name.empty()) return rename_temp(*temp);
  return link_unnamed(*temp, temp->target.c_str());
}

static int replace(TempFile* temp) {
  return rename_temp(*temp);
}

static int create_new(const std::string& target, FileRef* file) {
  int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  *file = fd;
  return 0;
}

static int remove_name(FileRef folder, const char* name) {
  int dir = folder == kNoFile ? AT_FDCWD : fd_of(folder);
  return unlinkat(dir, name, 0) == 0 ? 0 : errno;
}

// Runs that rewrite one file take turns, but any reader may hold a lock on
// it for as long as it likes: the wait ends after about five seconds.
static const int kLockWaitMilliseconds = 5000;

static void pause_milliseconds(int milliseconds) {
  struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

static int lock(FileRef file) {
  int waited = 0;
  for (int step = 1;; step = step < 100 ? step * 2 : 100) {
    if (flock(fd_of(file), LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    // A file system without locks has nothing to take turns with.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return 0;
    if (errno != EWOULDBLOCK || waited >= kLockWaitMilliseconds) return errno;
    pause_milliseconds(step);
    waited += step;
  }
}

static int close_file(FileRef file) {
  return close(fd_of(file)) == 0 || errno == EINTR ? 0 : errno;
}

const FileOps kSystemFileOps = {
    open_for_write, identify,     identify_path,   identify_stdout, resolve,
    create_temp,    copy_carried, write_at,        read_at,         cut,
    reserve,        set_modified, start_writeback, widen_pipe,      name_temp,
    reopen_temp,    link_new,     replace,         create_new,      remove_name,
    lock,           close_file,   malloc,          interrupt_hold,  interrupt_release,
};
