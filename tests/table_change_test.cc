// Files that change during the run: the table cut short, or another of the
// same size put in its place, while it is scanned or streamed to standard
// output, and a destination made meanwhile.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_support.h"
#include "fault_fixtures.h"
#include "process.h"
#include "table_model.h"
#include "test_files.h"

namespace {

TEST_F(FaultsAsAnotherUser, TableCutShortDuringTheScan) {
  // The table is mapped. Cut past its first page, reading it faults; cut
  // within its last page, the bytes past the new end read as zeros, which
  // only measuring it again shows, as it shows a table that grew. Either
  // way the run fails before the destination is touched, however it was to
  // be written.
  const std::string table = numbered_table(300000);
  const off_t kCutAt[] = {100, static_cast<off_t>(table.size()) - 3,
                          static_cast<off_t>(table.size()) + 10};
  enum Way { kReplaced, kNamedTemporary, kInPlace };
  for (Way way : {kReplaced, kNamedTemporary, kInPlace}) {
    // The sanitizers need /proc.
    if (way == kNamedTemporary && (!can_use_private_mounts() || sanitized())) continue;
    for (off_t size : kCutAt) {
      SCOPED_TRACE("way " + std::to_string(way) + ", cut to " + std::to_string(size));
      make("t.txt", table, kNobody, kNobody, 0644);
      make("d.h", "old", kNobody, kNobody, 0644);
      TableCut cut = {folder / "t.txt", size};
      RunOptions options = in_folder(folder.path);
      options.while_running = cut_table_when_stalled;
      options.context = &cut;
      std::vector<std::string> command = tool_command({"t.txt", "d.h", "/verbose"});
      // As user 65534 the folder takes no new file.
      if (way == kInPlace) command = as_nobody(command);
      if (way == kNamedTemporary) command = without_proc(command);
      RunResult result = run_process(command, options);
      const std::string opening =
          "loading file t.txt\r\nfile len = " + std::to_string(table.size()) + "\r\n";
      const std::string message = "File t.txt could not be read\r\n";
      ASSERT_GT(result.out.size(), opening.size() + message.size());
      EXPECT_EQ(result.out.substr(0, opening.size()), opening);
      EXPECT_EQ(result.out.substr(result.out.size() - message.size()), message);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, "");
      std::string now = table.substr(0, static_cast<size_t>(size));
      now.resize(static_cast<size_t>(size), '\0');
      EXPECT_TRUE(folder_contents(folder.path) == (Files{{"t.txt", now}, {"d.h", "old"}}));
    }
  }
}

// A new folder on the tmpfs at /dev/shm; its path is empty where there is
// none.
struct TmpfsFolder {
  TmpfsFolder() {
    struct statfs fs;
    char name[] = "/dev/shm/tambril-test-XXXXXX";
    if (statfs("/dev/shm", &fs) == 0 && fs.f_type == 0x01021994 && mkdtemp(name)) path = name;
  }
  ~TmpfsFolder() {
    if (!path.empty() && system(("rm -rf '" + path + "'").c_str()) != 0) ADD_FAILURE();
  }
  TmpfsFolder(const TmpfsFolder&) = delete;
  TmpfsFolder& operator=(const TmpfsFolder&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

TEST_F(Faults, TableOnTmpfsIsMappedWholeAndItsCutIsFound) {
  // On tmpfs the table is mapped whole before the scan, elsewhere as the
  // scan reaches it: the header is the same, and a table cut short during
  // the scan still fails the run and leaves the old header.
  TmpfsFolder shm;
  if (shm.path.empty()) GTEST_SKIP() << "no tmpfs at /dev/shm";
  const std::string table = numbered_table(300000);
  ScratchFolder disk;
  write_file(disk / "t.txt", table);
  ASSERT_EQ(run_tool({"t.txt", "d.h"}, in_folder(disk.path)).status, 0);
  write_file(shm / "t.txt", table);
  RunResult whole = run_tool({"t.txt", "d.h"}, in_folder(shm.path));
  EXPECT_EQ(whole.out, "tambril ok\r\n");
  EXPECT_EQ(whole.status, 0);
  EXPECT_EQ(read_file(shm / "d.h"), read_file(disk / "d.h"));
  for (off_t size : {off_t{100}, static_cast<off_t>(table.size()) - 3}) {
    SCOPED_TRACE("cut to " + std::to_string(size));
    write_file(shm / "t.txt", table);
    write_file(shm / "d.h", "old");
    TableCut cut = {shm / "t.txt", size};
    RunOptions options = in_folder(shm.path);
    options.while_running = cut_table_when_stalled;
    options.context = &cut;
    RunResult result = run_tool({"t.txt", "d.h", "/verbose"}, options);
    const std::string message = "File t.txt could not be read\r\n";
    ASSERT_GT(result.out.size(), message.size());
    EXPECT_EQ(result.out.substr(result.out.size() - message.size()), message);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(shm / "d.h"), "old");
  }
}

// For RunOptions::while_running: once the tool is stalled part way through
// its table, another program changes the table (context: a TableChange).
enum HowChanged { kRenamedOver, kWrittenOver, kWrittenOverItsTimeKept };
struct TableChange {
  std::string path;
  std::string bytes;
  HowChanged how;
};

void change_table_when_stalled(int stdout_fd, int, void* context) {
  wait_for_stalled_output(stdout_fd);
  const TableChange& change = *static_cast<TableChange*>(context);
  if (change.how == kRenamedOver) {
    write_file(change.path + ".new", change.bytes);
    ASSERT_EQ(rename((change.path + ".new").c_str(), change.path.c_str()), 0);
    return;
  }
  int fd = open(change.path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat before = {};
  ASSERT_EQ(fstat(fd, &before), 0);
  ASSERT_EQ(pwrite(fd, change.bytes.data(), change.bytes.size(), 0),
            static_cast<ssize_t>(change.bytes.size()));
  // As a copy that keeps times does (rsync --inplace -t).
  if (change.how == kWrittenOverItsTimeKept) {
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
  }
  close(fd);
}

TEST_F(Faults, TableChangedAtTheSameSizeDuringTheScan) {
  // Another table of the same size, written over the one being scanned or
  // put under its name: the header would hold rows of both, or of a table
  // the path no longer names. The run fails and the old header stays.
  const std::string table = numbered_table(300000);
  std::string other = table;
  for (size_t at = other.find("STRING_"); at != std::string::npos; at = other.find("STRING_", at))
    other.replace(at, 7, "OTHER__");
  for (HowChanged how : {kWrittenOver, kRenamedOver, kWrittenOverItsTimeKept}) {
    SCOPED_TRACE(how == kRenamedOver   ? "a new file under its name"
                 : how == kWrittenOver ? "rewritten in place"
                                       : "rewritten in place, its time kept");
    ScratchFolder folder;
    write_file(folder / "t.txt", table);
    write_file(folder / "d.h", "old");
    TableChange change = {folder / "t.txt", other, how};
    RunOptions options = in_folder(folder.path);
    options.while_running = change_table_when_stalled;
    options.context = &change;
    RunResult result = run_tool({"t.txt", "d.h", "/verbose"}, options);
    const std::string message = "File t.txt could not be read\r\n";
    ASSERT_GT(result.out.size(), message.size());
    EXPECT_EQ(result.out.substr(result.out.size() - message.size()), message);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(folder_contents(folder.path) == (Files{{"t.txt", other}, {"d.h", "old"}}));
  }
}

// Streamed to standard output, part of the header may be out when the
// table is found cut: the message must still be a line of its own, not run
// on from the middle of an entry.
// Identifiers whose header entries put the CR of a line break last in every
// MiB, where the streamed header is cut into blocks.
static std::vector<std::string> ids_ending_blocks_in_cr(int rows) {
  const size_t kBlock = size_t{1} << 20;
  const size_t kEntry = 13;  // "  TEXTSTR_" + id + ",\r\n"
  std::vector<std::string> ids;
  size_t at = 8;  // "enum {\r\n"
  for (int i = 0; i < rows; ++i) {
    std::string id = "R" + std::to_string(1000000 + i);
    const size_t left = kBlock - at % kBlock;
    if (left <= 2 * (kEntry + id.size())) id.resize(left - kEntry + 1, 'x');
    at += kEntry + id.size();
    ids.push_back(id);
  }
  return ids;
}

TEST_F(Faults, TableCutShortWhileStreamedToStandardOutput) {
  const std::string numbered = numbered_table(300000);
  const std::vector<std::string> cr_ids = ids_ending_blocks_in_cr(300000);
  std::string cr_table;
  for (const std::string& id : cr_ids) cr_table += id + "\tsome text\r\n";
  ASSERT_EQ(header_for(cr_ids)[(size_t{1} << 20) - 1], '\r');
  struct Case {
    const char* name;
    const std::string* table;
    off_t size;
    bool out_is_header_start;  // false: the zeros past the cut were read as rows
  };
  const Case cases[] = {
      {"the mapped pages past the cut fault", &numbered, 100, true},
      {"cut within the last page, found after the scan", &numbered,
       static_cast<off_t>(numbered.size() - 10), false},
      {"the block out ends between CR and LF", &cr_table, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& table = *c.table;
    const std::string header = header_for(table_identifiers(table));
    ScratchFolder folder;
    write_file(folder / "t.txt", table);
    TableCut cut = {folder / "t.txt", c.size};
    RunOptions options = in_folder(folder.path);
    options.while_running = cut_table_when_stalled;
    options.context = &cut;
    RunResult result = run_tool({"t.txt", "/dev/stdout"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    const std::string message = "File t.txt could not be read\r\n";
    ASSERT_GE(result.out.size(), message.size());
    std::string before = result.out.substr(0, result.out.size() - message.size());
    EXPECT_EQ(result.out.substr(before.size()), message);
    EXPECT_TRUE(before.empty() || before.back() == '\n')
        << "the message runs on from: "
        << before.substr(before.size() > 40 ? before.size() - 40 : 0);
    // Every line break is CR LF, the one that ends the open line too.
    EXPECT_EQ(before.find("\r\r"), std::string::npos);
    // The line end put before the message is not part of the header.
    if (c.out_is_header_start && header.compare(0, before.size(), before) != 0 &&
        before.size() >= 2) {
      before.resize(before.size() - 2);
    }
    if (c.out_is_header_start) {
      EXPECT_EQ(header.compare(0, before.size(), before), 0) << "not the start of the header";
    }
  }
}

// --- A destination that appears meanwhile

// Makes the destination once the tool has found it missing and is held up
// writing its listing.
void make_destination_when_stalled(int stdout_fd, int, void* path) {
  wait_for_stalled_output(stdout_fd);
  write_file(*static_cast<std::string*>(path), "made meanwhile");
}

TEST_F(Faults, DestinationMadeMeanwhileIsReplaced) {
  // Another program made the file after the tool found none: the header
  // takes its place, as it would have replaced a file there from the start.
  const std::string table = numbered_table(200000);
  ScratchFolder folder;
  write_file(folder / "t.txt", table);
  std::string path = folder / "d.h";
  RunOptions options = in_folder(folder.path);
  options.while_running = make_destination_when_stalled;
  options.context = &path;
  RunResult result = run_tool({"t.txt", "d.h", "/verbose"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(folder_contents(folder.path) ==
              (Files{{"t.txt", table}, {"d.h", header_for(numbered_ids(200000))}}));
}

}  // namespace
