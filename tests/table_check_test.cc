// A table that stops the run (an identifier that is not a C name) leaves
// every kind of destination as it was, however much of the header was made
// before the scan reached it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cli_support.h"
#include "fault_fixtures.h"
#include "process.h"
#include "test_files.h"

namespace {

struct Table {
  const char* name;
  std::string bytes;
  std::string message;
};

// A small table, and one whose header up to the fault is several times the
// writer's 1 MiB buffer, so that part of it has gone out before the fault.
std::vector<Table> tables() {
  const int rows = 300000;
  return {{"small", "A\r\nB C\tx\r\n", "t.txt:2: \"B C\" is not a C name\r\n"},
          {"large", numbered_table(rows) + "LAST-ROW\ttext\r\n",
           "t.txt:" + std::to_string(rows + 1) + ": \"LAST-ROW\" is not a C name\r\n"}};
}

// The folder holds exactly these files with these bytes; the names only, on
// a difference, as the large table's bytes would drown the report.
void expect_files(const std::string& folder, const Files& want) {
  Files got = folder_contents(folder);
  std::string names;
  for (const auto& file : got) names += " " + file.first;
  EXPECT_TRUE(got == want) << "the folder holds" << names;
}

// Runs the tool in a folder holding files and checks its output, its status
// and that the folder is as it was. Without /proc, as another user, who owns
// the folder and its files.
void expect_refused(const Table& table, const Files& files, const std::vector<std::string>& args,
                    bool without_proc_as_nobody = false) {
  ScratchFolder folder;
  make_files(folder, files);
  std::vector<std::string> command = tool_command(args);
  if (without_proc_as_nobody) {
    ASSERT_EQ(chown(folder.path.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);
    for (const auto& file : files) {
      ASSERT_EQ(chown((folder / file.first).c_str(), kNobody, kNobody), 0);
    }
    command = without_proc(as_nobody(command));
  }
  RunResult result = run_process(command, in_folder(folder.path));
  EXPECT_EQ(result.out, table.message);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  expect_files(folder.path, files);
}

TEST(TableCheck, NoDestinationIsLeftBehind) {
  for (const Table& table : tables()) {
    SCOPED_TRACE(table.name);
    expect_refused(table, {{"t.txt", table.bytes}}, {"t.txt", "d.h"});
  }
}

TEST(TableCheck, ExistingDestinationKeepsItsBytesAndItsFile) {
  for (const Table& table : tables()) {
    SCOPED_TRACE(table.name);
    ScratchFolder folder;
    write_file(folder / "t.txt", table.bytes);
    write_file(folder / "d.h", "old header\n");
    ino_t inode = inode_of(folder / "d.h");
    RunResult result = run_tool({"t.txt", "d.h"}, in_folder(folder.path));
    EXPECT_EQ(result.out, table.message);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(inode_of(folder / "d.h"), inode);
    expect_files(folder.path, {{"t.txt", table.bytes}, {"d.h", "old header\n"}});
  }
}

TEST(TableCheck, HardLinkedDestinationIsNotRewrittenInPlace) {
  // Another name makes the writer rewrite the file in place: it must not
  // start on it.
  for (const Table& table : tables()) {
    SCOPED_TRACE(table.name);
    ScratchFolder folder;
    write_file(folder / "t.txt", table.bytes);
    write_file(folder / "d.h", std::string(5000, 'o'));
    ASSERT_EQ(link((folder / "d.h").c_str(), (folder / "other.h").c_str()), 0);
    RunResult result = run_tool({"t.txt", "d.h", "/verbose"}, in_folder(folder.path));
    EXPECT_EQ(result.status, 1);
    ASSERT_GE(result.out.size(), table.message.size());
    EXPECT_EQ(result.out.substr(result.out.size() - table.message.size()), table.message);
    EXPECT_EQ(inode_of(folder / "d.h"), inode_of(folder / "other.h"));
    const std::string old(5000, 'o');
    expect_files(folder.path, {{"t.txt", table.bytes}, {"d.h", old}, {"other.h", old}});
  }
}

TEST(TableCheck, NamedTemporaryFileGoesToo) {
  // Another user without /proc cannot name an unnamed file, so the new
  // header has a name beside the destination from the start, new or
  // replacing: a refused table takes it away again.
  if (testing_windows()) GTEST_SKIP() << "POSIX users and mounts";
  if (!can_use_private_mounts()) GTEST_SKIP() << "needs root and mount namespaces";
  if (sanitized()) GTEST_SKIP() << "the sanitizers need /proc";
  for (const Table& table : tables()) {
    for (const char* destination : {"new.h", "old.h"}) {
      SCOPED_TRACE(std::string(table.name) + " " + destination);
      expect_refused(table, {{"t.txt", table.bytes}, {"old.h", "old header\n"}},
                     {"t.txt", destination}, true);
    }
  }
}

TEST(TableCheck, TableAsItsOwnDestinationStays) {
  for (const Table& table : tables()) {
    SCOPED_TRACE(table.name);
    expect_refused(table, {{"t.txt", table.bytes}}, {"t.txt", "t.txt"});
  }
}

TEST(TableCheck, MessageAfterAStreamedHeaderStartsALine) {
  // Standard output as the destination: what went out stays, as for any
  // failure there, and is the start of the header.
  for (const Table& table : tables()) {
    SCOPED_TRACE(table.name);
    ScratchFolder folder;
    write_file(folder / "t.txt", table.bytes);
    RunResult result;
    if (testing_windows()) {
      // cmd's redirection, onto the destination itself.
      result = run_through_cmd("t.txt out.txt > out.txt", folder.path);
      result.out = read_file(folder / "out.txt");
    } else {
      result = run_tool({"t.txt", "/dev/stdout"}, in_folder(folder.path));
    }
    EXPECT_EQ(result.status, 1);
    ASSERT_GE(result.out.size(), table.message.size());
    std::string before = result.out.substr(0, result.out.size() - table.message.size());
    EXPECT_EQ(result.out.substr(before.size()), table.message);
    ASSERT_TRUE(before.empty() || before.back() == '\n');
    const std::string header = header_for(table_identifiers(table.bytes));
    // The line end put before the message, if the header stopped mid-line.
    size_t start =
        header.compare(0, before.size(), before) == 0 ? before.size() : before.size() - 2;
    EXPECT_EQ(header.compare(0, start, before, 0, start), 0) << "not the start of the header";
    EXPECT_EQ(before.find("TEXTSTR_LAST"), std::string::npos);
  }
}

}  // namespace
