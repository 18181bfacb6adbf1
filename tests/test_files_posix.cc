/*
 * Makes, lists and removes scratch folders through POSIX calls. Both folder walks use lstat, so a
 * symbolic link is listed or unlinked as itself and what it points to is left alone.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "test_files.h"

ScratchFolder::ScratchFolder() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tambril-test-XXXXXX";
  // mkdtemp replaces the X's in pattern itself, so path can be taken from it only afterwards.
  if (!mkdtemp(&pattern[0])) abort();
  path = pattern;
}

static void remove_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A test may leave a folder without the owner permissions needed to list it and unlink its
    // entries.
    chmod(path.c_str(), 0700);
    if (DIR* dir = opendir(path.c_str())) {
      while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") remove_tree(path + '/' += name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

ScratchFolder::~ScratchFolder() {
  remove_tree(path);
}

void make_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) abort();
}

std::map<std::string, std::string> folder_contents(const std::string& path) {
  std::map<std::string, std::string> contents;
  DIR* dir = opendir(path.c_str());
  // A folder that cannot be opened gives the same empty map as an empty one.
  if (!dir) return contents;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    std::string full = path + '/' += name;
    if (lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      contents[name] = "<folder>";
    } else if (S_ISLNK(st.st_mode)) {
      contents[name] = "<link>";
    } else {
      contents[name] = read_file(full);
    }
  }
  closedir(dir);
  return contents;
}
