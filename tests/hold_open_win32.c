/* A Windows program for the tests: holds a file open, as an editor or a
 * compiler would, without letting others delete or replace it.
 *   hold_open FILE MILLISECONDS [/nowrite]
 * With /nowrite, others may not open it for writing either while it is
 * held (their opens meet a sharing violation). Prints "held" once the file
 * is open. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
  HANDLE file;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (argc != 3 && !(argc == 4 && strcmp(argv[3], "/nowrite") == 0)) return 2;
  if (argc == 4) share = FILE_SHARE_READ;
  file =
      CreateFileA(argv[1], GENERIC_READ, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  printf("held\n");
  fflush(stdout);
  Sleep((DWORD)atoi(argv[2]));
  CloseHandle(file);
  return 0;
}
