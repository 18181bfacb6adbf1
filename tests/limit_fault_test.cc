// Limits the caller sets: a file-size limit, few descriptors to spare,
// memory that runs out while the header is gathered or streamed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_support.h"
#include "fault_fixtures.h"
#include "process.h"
#include "table_model.h"
#include "test_files.h"

namespace {

// --- A file-size limit

TEST_F(FaultsAsAnotherUser, InPlaceWriteStopsAtAFileSizeLimit) {
  // A folder the user cannot write: no temporary file, so the file is
  // rewritten in place. The part past the old end goes first and reaches
  // the file-size limit part way; the file is cut back to its old bytes.
  const std::string table = numbered_table(40);
  make("t.txt", table, kNobody, kNobody, 0644);
  make("d.h", "old header\r\n", kNobody, kNobody, 0644);
  ASSERT_EQ(chmod(folder.path.c_str(), 0555), 0);
  RunOptions limited = nobody();
  limited.file_size_limit = 60;
  RunResult result = run_tool({"t.txt", "d.h"}, limited);
  EXPECT_EQ(result.out, "File writing problem d.h\r\n");
  EXPECT_EQ(result.status, 1);
  // The table as its own destination survives too.
  result = run_tool({"t.txt", "t.txt"}, limited);
  EXPECT_EQ(result.out, "File writing problem t.txt\r\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(folder_contents(folder.path) == (Files{{"t.txt", table}, {"d.h", "old header\r\n"}}));
}

TEST_F(FaultsAsAnotherUser, FileTheUserMayOnlyWriteKeepsItsBytesWhenTheRunFails) {
  // A file the user may write but not read is opened for writing alone,
  // and must not be emptied by that open: the new header, made beside it,
  // reaches the file-size limit, and the run fails with the old file whole.
  const std::string table = numbered_table(40);
  make("t.txt", table, kNobody, kNobody, 0644);
  make("d.h", "old header\r\n", kNobody, kNobody, 0200);
  RunOptions limited = nobody();
  limited.file_size_limit = 60;
  RunResult result = run_tool({"t.txt", "d.h"}, limited);
  EXPECT_EQ(result.out, "File writing problem d.h\r\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(folder_contents(folder.path) == (Files{{"t.txt", table}, {"d.h", "old header\r\n"}}));
  EXPECT_EQ(mode_of(folder / "d.h"), 0200u);
}

// --- Few descriptors

// Few descriptors to spare: the table's is not held once it is mapped, and a
// new header still comes from an unnamed file when there is no descriptor
// for its folder, so that SIGKILL leaves nothing.
TEST_F(Faults, FewDescriptorsToSpare) {
  const std::string table = numbered_table(200000);
  const std::string header = header_for(numbered_ids(200000));
  for (const char* old : {kMissing, "old"}) {
    SCOPED_TRACE(old);
    ScratchFolder folder;
    write_file(folder / "t.txt", table);
    if (old != std::string(kMissing)) write_file(folder / "d.h", old);
    RunOptions options = in_folder(folder.path);
    options.open_file_limit = 4;
    RunResult result = run_tool({"t.txt", "d.h"}, options);
    EXPECT_EQ(result.out, kOk);
    EXPECT_TRUE(folder_contents(folder.path) == (Files{{"t.txt", table}, {"d.h", header}}));
  }
  ScratchFolder folder;
  write_file(folder / "t.txt", table);
  SignalWhenStalled context = {SIGKILL};
  RunOptions options = in_folder(folder.path);
  options.open_file_limit = 5;
  options.while_running = signal_when_stalled;
  options.context = &context;
  RunResult result = run_tool({"t.txt", "d.h", "/verbose"}, options);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_TRUE(folder_contents(folder.path) == (Files{{"t.txt", table}}))
      << read_file(folder / "d.h").size() << " bytes in d.h";
}

// --- Memory running out

TEST_F(FaultsAsAnotherUser, MemoryRunningOutWhileTheHeaderIsGathered) {
  // Gathered for an in-place rewrite, or for standard output until the
  // listing is out; memory is limited to less than the header needs.
  if (sanitized()) GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
  std::vector<std::string> ids;
  const std::string table = short_rows_table(2000000, &ids);
  const size_t header_size = header_for(ids).size();
  make("t.txt", table, kNobody, kNobody, 0644);
  make("d.h", "old", kNobody, kNobody, 0644);
  RunOptions options = nobody();
  const size_t limit = table.size() + header_size / 2 + (size_t{8} << 20);
  options.memory_limit = static_cast<long long>(limit);
  RunResult result = run_tool({"t.txt", "d.h"}, options);
  EXPECT_EQ(result.out, "File writing problem d.h\r\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  result = run_tool({"t.txt", "/dev/stdout", "/verbose"}, options);
  const std::string last = "File writing problem /dev/stdout\r\n";
  ASSERT_GT(result.out.size(), last.size());
  EXPECT_EQ(result.out.substr(result.out.size() - last.size()), last);
  EXPECT_EQ(result.out.find("TEXTSTR_"), std::string::npos);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(folder_contents(folder.path) == (Files{{"t.txt", table}, {"d.h", "old"}}));
}

TEST_F(Faults, MemoryRunningOutForTheOldBytesKeepsTheOldTime) {
  // A file with a second name and holes is rewritten in place. Its holes
  // are filled first, which gives it a new time; then its old bytes cannot
  // be kept in memory. The file keeps its old time too, so that a build
  // does not take it as made.
  if (sanitized()) GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
  std::vector<std::string> ids;
  const std::string table = short_rows_table(2000000, &ids);
  const size_t header_size = header_for(ids).size();
  ScratchFolder folder;
  write_file(folder / "t.txt", table);
  write_file(folder / "d.h", "");
  ASSERT_EQ(truncate((folder / "d.h").c_str(), static_cast<off_t>(header_size)), 0);
  ASSERT_EQ(link((folder / "d.h").c_str(), (folder / "e.h").c_str()), 0);
  const struct timespec earlier[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (folder / "d.h").c_str(), earlier, 0), 0);
  RunOptions options = in_folder(folder.path);
  const size_t limit = table.size() + header_size + (size_t{24} << 20);
  options.memory_limit = static_cast<long long>(limit);
  RunResult result = run_tool({"t.txt", "d.h"}, options);
  EXPECT_EQ(result.out, "File writing problem d.h\r\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(read_file(folder / "d.h") == std::string(header_size, '\0'));
  struct stat st = {};
  ASSERT_EQ(stat((folder / "d.h").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
}

TEST_F(Faults, StandardOutputWithoutTheListingIsStreamed) {
  // No listing to wait for: the header goes out as it is made, so memory
  // that would hold half of it is enough.
  if (sanitized()) GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
  std::vector<std::string> ids;
  const std::string table = short_rows_table(2000000, &ids);
  const std::string header = header_for(ids);
  ScratchFolder folder;
  write_file(folder / "t.txt", table);
  RunOptions options = in_folder(folder.path);
  const size_t limit = table.size() + header.size() / 2 + (size_t{8} << 20);
  options.memory_limit = static_cast<long long>(limit);
  RunResult result = run_tool({"t.txt", "/dev/stdout"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.out == header + kOk) << result.out.size() << " bytes, not " << header.size();
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(folder_contents(folder.path) == (Files{{"t.txt", table}}));
}

}  // namespace
