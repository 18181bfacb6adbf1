/*
 * Writes and reads whole files in binary mode, so that line ends reach the tests' byte comparisons
 * unchanged on Windows too.
 */
#include "test_files.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) abort();
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "<missing>";
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}
