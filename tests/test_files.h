// Scratch folders and whole-file helpers for the tests.
#ifndef TAMBRIL_TESTS_TEST_FILES_H_
#define TAMBRIL_TESTS_TEST_FILES_H_

#include <map>
#include <string>
#include <vector>

#include "table_model.h"

// A fresh folder under $TMPDIR (or /tmp; on Windows the temporary folder),
// removed with everything in it when the object goes.
struct ScratchFolder {
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::string path;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// A new folder, or the test stops.
void make_folder(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// The file's bytes; "<missing>" when it cannot be read.
std::string read_file(const std::string& path);
// Each entry's name mapped to its bytes, or to "<folder>" or "<link>"
// (POSIX only).
std::map<std::string, std::string> folder_contents(const std::string& path);

#endif  // TAMBRIL_TESTS_TEST_FILES_H_
