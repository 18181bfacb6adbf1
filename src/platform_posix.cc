// The process start on POSIX systems (closed standard descriptors held,
// SIGPIPE and SIGXFSZ turned into write errors) and standard output.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform.h"
#include "posix_io.h"

const bool kSlashStartsPaths = true;

// A descriptor 0, 1 or 2 that the caller closed would be the next file the
// tool opens, and the listing would go into the header. Hold each closed one
// with a descriptor that can neither be read nor written, so that a closed
// standard output still fails the run; on Linux one for the root folder
// that only names it, so that /dev/stdin or /dev/stdout opened through it
// fail too instead of reading or writing something else.
static void reserve_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
#if defined(O_PATH)
    int held = open("/", O_PATH);
#else
    int held = open("/dev/null", O_RDONLY);
#endif
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

void platform_init() {
  reserve_standard_descriptors();
  // A closed pipe or a file-size limit must surface as a failed write, so the
  // run can remove its temporary file and say what went wrong.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

bool stdout_write(const char* data, size_t size) {
  return write_all(STDOUT_FILENO, data, size);
}

void platform_show_name(const char* path, std::string* shown) {
  shown->assign(path);
}

bool stdout_writes_names() {
  return false;
}

bool stdout_write_name(const char* path) {
  std::string shown;
  platform_show_name(path, &shown);
  return stdout_write(shown.data(), shown.size());
}
