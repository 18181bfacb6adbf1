/*
 * Makes and removes scratch folders through the Win32 ANSI calls, emptying each folder before
 * removing it.
 */
#include <windows.h>

#include <cstdlib>

#include "test_files.h"

ScratchFolder::ScratchFolder() {
  char tmp[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof tmp, tmp);
  if (length == 0 || length > MAX_PATH) abort();
  // The process id keeps concurrent runs apart, and the attempt number steps past folders already
  // there: CreateDirectoryA fails on an existing name.
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    std::string candidate = std::string(tmp) + "tambril-test-" +
                            std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      path = candidate;
      return;
    }
  }
  abort();
}

static void remove_tree(const std::string& path) {
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      std::string full = path + "\\" + name;
      // DeleteFileA refuses a read-only file, so the attributes are cleared first; the folder test
      // below uses those the search recorded.
      SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(full);
      } else {
        DeleteFileA(full.c_str());
      }
    } while (FindNextFileA(search, &entry));
    FindClose(search);
  }
  RemoveDirectoryA(path.c_str());
}

ScratchFolder::~ScratchFolder() {
  remove_tree(path);
}

void make_folder(const std::string& path) {
  if (!CreateDirectoryA(path.c_str(), nullptr)) abort();
}
