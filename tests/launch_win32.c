/* A Windows program for the tests: starts a program with a command line of
 * its own making, as another Windows program would, and says how it ended.
 *   launch [/terminate] PROGRAM ARGUMENTS...
 * In each argument \uXXXX is one UTF-16 unit, a lone surrogate too, which
 * no Unix command line can carry. With /terminate the program is ended with
 * TerminateProcess (as a build system's kill or Task Manager ends it) once a
 * temporary file of the tool's (.tambril-*.tmp) in the current folder holds
 * bytes. After the program's own output, prints "exit XXXXXXXX", its exit
 * code in hex. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Appends arg, quoted, with its escapes turned into UTF-16 units. */
static WCHAR* append_argument(WCHAR* out, const char* arg) {
  *out++ = L'"';
  while (*arg) {
    if (arg[0] == '\\' && arg[1] == 'u' && hex_digit(arg[2]) >= 0 && hex_digit(arg[3]) >= 0 &&
        hex_digit(arg[4]) >= 0 && hex_digit(arg[5]) >= 0) {
      *out++ = (WCHAR)((hex_digit(arg[2]) << 12) | (hex_digit(arg[3]) << 8) |
                       (hex_digit(arg[4]) << 4) | hex_digit(arg[5]));
      arg += 6;
    } else {
      *out++ = (WCHAR)(unsigned char)*arg++;
    }
  }
  *out++ = L'"';
  *out++ = L' ';
  return out;
}

static int temp_file_has_bytes(void) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(".tambril-*.tmp", &found);
  int has = 0;
  if (search == INVALID_HANDLE_VALUE) return 0;
  do {
    has = has || found.nFileSizeLow > 0 || found.nFileSizeHigh > 0;
  } while (!has && FindNextFileA(search, &found));
  FindClose(search);
  return has;
}

int main(int argc, char** argv) {
  int first = 1, terminate = 0, i;
  size_t size = 1;
  WCHAR *line, *end;
  STARTUPINFOW startup;
  PROCESS_INFORMATION process;
  DWORD code = 0;
  if (argc > 1 && strcmp(argv[1], "/terminate") == 0) {
    terminate = 1;
    first = 2;
  }
  if (first >= argc) return 2;
  for (i = first; i < argc; ++i) size += strlen(argv[i]) + 3;
  line = (WCHAR*)calloc(size, sizeof(WCHAR));
  if (!line) return 2;
  end = line;
  for (i = first; i < argc; ++i) end = append_argument(end, argv[i]);
  *end = 0;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
    printf("not started: %lu\n", (unsigned long)GetLastError());
    return 2;
  }
  if (terminate) {
    while (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
      if (temp_file_has_bytes()) {
        TerminateProcess(process.hProcess, 1);
        break;
      }
      Sleep(1);
    }
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &code);
  printf("exit %08lx\n", (unsigned long)code);
  return 0;
}
