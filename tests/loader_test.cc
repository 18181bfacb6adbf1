#include "loader.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>

#include <thread>
#endif

#include <string>
#include <vector>

#include "test_files.h"

namespace {

// Loaded tables are never released, in the tool or here; kept reachable so
// that leak checking does not count them.
const char* load(const std::string& path, int64_t* size) {
  static std::vector<const char*>* tables = new std::vector<const char*>;  // outlives exit
  const char* table = load_table_file(path.c_str(), size);
  if (table) tables->push_back(table);
  return table;
}

std::string loaded(const char* block, int64_t size) {
  return std::string(block, static_cast<size_t>(size));
}

TEST(LoadTableFile, KeepsEveryByte) {
  ScratchFolder folder;
  std::string bytes(
      "A\r\nB\tC\x1a"
      "D\0E\xff\xe9\n\r",
      14);
  write_file(folder / "t.txt", bytes);
  int64_t size = -1;
  const char* block = load(folder / "t.txt", &size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(loaded(block, size), bytes);
}

TEST(LoadTableFile, EmptyFileGivesABlock) {
  ScratchFolder folder;
  write_file(folder / "empty.txt", "");
  int64_t size = -1;
  EXPECT_NE(load(folder / "empty.txt", &size), nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_NE(load(folder / "empty.txt", nullptr), nullptr);
}

TEST(LoadTableFile, FailuresGiveNothingAndLeaveTheSize) {
  ScratchFolder folder;
  make_folder(folder / "sub");
  std::vector<std::string> paths = {folder / "missing.txt", folder / "sub"};
#if !defined(_WIN32)
  // Measures 0 bytes and fails when read from its start. (Under Wine the
  // Windows build would open the Wine process's own.)
  paths.push_back("/proc/self/mem");
#endif
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    int64_t size = 77;
    EXPECT_EQ(load(path, &size), nullptr);
    EXPECT_EQ(size, 77);
  }
}

#if !defined(_WIN32)
TEST(LoadTableFile, ReadsAPipeToItsEnd) {
  // More than the first block a pipe is read into, so the block must grow.
  std::string bytes;
  for (int i = 0; bytes.size() < 300000; ++i) bytes += "ROW" + std::to_string(i) + "\tx\r\n";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread feeder([&] {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fds[1]);
  });
  std::string path = "/dev/fd/" + std::to_string(fds[0]);
  int64_t size = -1;
  const char* block = load(path, &size);
  feeder.join();
  close(fds[0]);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(loaded(block, size), bytes);
}
#endif

}  // namespace
