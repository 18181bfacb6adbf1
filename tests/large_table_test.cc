// A table past 4 GiB, end to end: sizes and counters are 64-bit. Slow, so
// in a program of its own with the label "slow".

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "process.h"
#include "table_model.h"
#include "test_files.h"

namespace {

TEST(LargeTable, PastFourGibibytes) {
  if (testing_windows()) GTEST_SKIP() << "a table larger than a 32-bit address space";
  // A sparse file: one row, a row of NUL bytes across the hole, one last row.
  ScratchFolder folder;
  const long long size = (4LL << 30) + (512LL << 20);
  const std::string head = "A\tx\r\n", tail = "\r\nB\r\n";
  write_file(folder / "big.txt", head);
  ASSERT_EQ(truncate((folder / "big.txt").c_str(), size - static_cast<long long>(tail.size())), 0);
  FILE* file = fopen((folder / "big.txt").c_str(), "ab");
  ASSERT_NE(file, nullptr);
  fwrite(tail.data(), 1, tail.size(), file);
  fclose(file);
  RunOptions options;
  options.folder = folder.path;
  RunResult result = run_tool({"big.txt", "big.h", "/verbose"}, options);
  EXPECT_EQ(result.out, "loading file big.txt\r\nfile len = " + std::to_string(size) + "\r\n" +
                            listing_for({"A", "", "B"}) + "tambril ok\r\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(folder / "big.h"), header_for({"A", "", "B"}));
}

}  // namespace
