#include <signal.h>
#include <unistd.h>

#include "platform.h"
#include "posix_io.h"

const bool kSlashStartsPaths = true;

void platform_init() {
  // A closed pipe or a file-size limit must surface as a failed write, so the
  // run can remove its temporary file and say what went wrong.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

bool stdout_write(const char* data, size_t size) {
  return write_all(STDOUT_FILENO, data, size);
}
