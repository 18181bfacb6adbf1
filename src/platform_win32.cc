// The process start on Windows (binary standard output, the console
// handler) and standard output, in pieces a console accepts.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "interrupt.h"
#include "platform.h"
#include "wide_win32.h"
#include "win32_io.h"

const bool kSlashStartsPaths = false;

// Consoles before Windows 8 refuse writes much above 64 KiB; files and
// pipes take the big blocks.
static const size_t kConsoleChunk = 8 << 10;
static bool stdout_is_console = false;

void platform_init() {
  // The tool writes CR LF itself; text mode would make it CR CR LF.
  _setmode(1, _O_BINARY);
  HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(1));
  DWORD mode;
  stdout_is_console = out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_CHAR &&
                      GetConsoleMode(out, &mode);
  // From the start: Ctrl-C may come before there is anything to undo, and
  // the handler must already be there when there is.
  interrupt_arm();
}

bool stdout_write(const char* data, size_t size) {
  return stdout_is_console ? write_all(1, data, size, kConsoleChunk) : write_all(1, data, size);
}

void platform_show_name(const char* path, std::string* shown) {
  *shown = ansi_from_utf8(path);
}

bool stdout_writes_names() {
  return stdout_is_console;
}

// In pieces a console accepts, never between the two halves of a character.
bool stdout_write_name(const char* path) {
  std::wstring name = wide_from_utf8(path);
  HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(1));
  const size_t kMost = kConsoleChunk / sizeof(wchar_t);
  for (size_t at = 0; at < name.size();) {
    size_t size = name.size() - at < kMost ? name.size() - at : kMost;
    if (at + size < name.size() && name[at + size - 1] >= 0xd800 && name[at + size - 1] < 0xdc00) {
      --size;
    }
    DWORD written = 0;
    if (!WriteConsoleW(out, name.data() + at, static_cast<DWORD>(size), &written, nullptr) ||
        written == 0) {
      return false;
    }
    at += written;
  }
  return true;
}
