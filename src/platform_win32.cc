#include <fcntl.h>
#include <io.h>

#include "platform.h"
#include "win32_io.h"

const bool kSlashStartsPaths = false;

void platform_init() {
  // The tool writes CR LF itself; text mode would make it CR CR LF.
  _setmode(1, _O_BINARY);
}

bool stdout_write(const char* data, size_t size) {
  return write_all(1, data, size);
}
