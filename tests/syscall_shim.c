/* Loaded with LD_PRELOAD by tests that need a system call to fail, or
 * another program to act, at one exact moment of a run:
 *
 *   TAMBRIL_TEST_FAIL_CLOSE=part  close() fails with EIO, as it does on NFS
 *       for a write the server could not finish, for each descriptor whose
 *       file's path holds part. The file is closed all the same.
 *   TAMBRIL_TEST_SWAP_AT_OPEN=name:from  just before the first open of a
 *       path whose last part is name, the file at from is renamed over that
 *       path, as another user racing the run would.
 *   TAMBRIL_TEST_SWAP_AT_CREATE=name:from  the same, before the first open
 *       of such a path that may create it.
 *   TAMBRIL_TEST_NO_TEMP=1  no temporary file can be made: an unnamed one
 *       fails as on file systems without them, a named one (".tambril-...")
 *       as in a folder that refuses it. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void* next_symbol(const char* name) {
  return dlsym(RTLD_NEXT, name);
}

static int fails_on_close(int fd) {
  const char* part = getenv("TAMBRIL_TEST_FAIL_CLOSE");
  char link[64];
  char path[4096];
  ssize_t n;
  if (!part || !*part || fd < 3) return 0;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return strstr(path, part) != NULL;
}

int close(int fd) {
  static int (*real_close)(int);
  int fails = fails_on_close(fd);
  int result;
  if (!real_close) {
    void* found = next_symbol("close");
    memcpy(&real_close, &found, sizeof real_close);
  }
  result = real_close(fd);
  if (result == 0 && fails) {
    errno = EIO;
    return -1;
  }
  return result;
}

static const char* last_part(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

static void swap_before_open(const char* path, int flags) {
  static int done;
  const char* swap = getenv("TAMBRIL_TEST_SWAP_AT_OPEN");
  const char* colon;
  const char* last = last_part(path);
  if (!swap && (flags & O_CREAT)) swap = getenv("TAMBRIL_TEST_SWAP_AT_CREATE");
  if (done || !swap || !(colon = strchr(swap, ':'))) return;
  if (strlen(last) != (size_t)(colon - swap) || strncmp(last, swap, (size_t)(colon - swap)) != 0) {
    return;
  }
  done = 1;
  if (rename(colon + 1, path) != 0) perror("swap");
}

// Whether the open would make a temporary file where none may be made.
static int refused_as_temp(const char* path, int flags) {
  const char* no_temp = getenv("TAMBRIL_TEST_NO_TEMP");
  if (!no_temp || !*no_temp) return 0;
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return 1;
  }
  if ((flags & O_CREAT) && strncmp(last_part(path), ".tambril-", 9) == 0) {
    errno = EACCES;
    return 1;
  }
  return 0;
}

static int open_with(const char* symbol, int at, int dirfd, const char* path, int flags,
                     mode_t mode) {
  void* found = next_symbol(symbol);
  if (refused_as_temp(path, flags)) return -1;
  swap_before_open(path, flags);
  if (at) {
    int (*real_openat)(int, const char*, int, ...);
    memcpy(&real_openat, &found, sizeof real_openat);
    return real_openat(dirfd, path, flags, mode);
  } else {
    int (*real_open)(const char*, int, ...);
    memcpy(&real_open, &found, sizeof real_open);
    return real_open(path, flags, mode);
  }
}

static mode_t mode_of(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

/* The mode that only opens which may create a file pass, after flags. */
#define TAKE_MODE(mode, flags)     \
  do {                             \
    va_list args;                  \
    va_start(args, flags);         \
    (mode) = mode_of(flags, args); \
    va_end(args);                  \
  } while (0)

/* The C library's own parameter names, which its declarations use. */
int open(const char* __file, int __oflag, ...) {  // NOLINT(bugprone-reserved-identifier)
  mode_t mode;
  TAKE_MODE(mode, __oflag);
  return open_with("open", 0, 0, __file, __oflag, mode);
}

int open64(const char* __file, int __oflag, ...) {  // NOLINT(bugprone-reserved-identifier)
  mode_t mode;
  TAKE_MODE(mode, __oflag);
  return open_with("open64", 0, 0, __file, __oflag, mode);
}

int openat(int __fd, const char* __file, int __oflag,  // NOLINT(bugprone-reserved-identifier)
           ...) {
  mode_t mode;
  TAKE_MODE(mode, __oflag);
  return open_with("openat", 1, __fd, __file, __oflag, mode);
}
