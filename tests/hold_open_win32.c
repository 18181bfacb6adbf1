/* A Windows program for the tests: holds a file open, as an editor or a
 * compiler would, without letting others delete or replace it.
 *   hold_open FILE MILLISECONDS
 * Prints "held" once the file is open. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
  HANDLE file;
  if (argc != 3) return 2;
  file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  printf("held\n");
  fflush(stdout);
  Sleep((DWORD)atoi(argv[2]));
  CloseHandle(file);
  return 0;
}
