/* Loaded with LD_PRELOAD by the tests of close errors: close() fails with
 * EIO, as it does on NFS for a write the server could not finish, for each
 * descriptor whose file's path holds TAMBRIL_TEST_FAIL_CLOSE. The file is
 * closed all the same, as the kernel does. */
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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
    void* found = dlsym(RTLD_NEXT, "close");
    memcpy(&real_close, &found, sizeof real_close);
  }
  result = real_close(fd);
  if (result == 0 && fails) {
    errno = EIO;
    return -1;
  }
  return result;
}
