// Standard output, terminals and devices: as the destination, under any
// name, held by the caller or closed, and devices or pseudo-files as the
// table.

#include <fcntl.h>
#include <gtest/gtest.h>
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

// --- Standard output and descriptor links

TEST_F(Faults, StandardOutputAsDestination) {
  ScratchFolder folder;
  write_file(folder / "t.txt", kTable);
  const std::string want = "loading file t.txt\r\nfile len = " + std::to_string(kTable.size()) +
                           "\r\n" + listing_for(kIds) + kHeader + kOk;
  for (const char* name : {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"}) {
    SCOPED_TRACE(name);
    RunResult result = run_tool({"t.txt", name, "/verbose"}, in_folder(folder.path));
    EXPECT_EQ(result.out, want);
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_EQ(folder_contents(folder.path), (Files{{"t.txt", kTable}}));
}

TEST_F(Faults, StandardOutputFileKeepsItsPlaceAndMode) {
  ScratchFolder folder;
  write_file(folder / "t.txt", kTable);
  // Written after what the caller wrote, nothing truncated, in order.
  RunResult result = run_shell("{ echo top; \"$0\" t.txt /dev/stdout; } > gen.h", folder.path);
  EXPECT_EQ(result.status, 0);
  write_file(folder / "app.h", "old\n");
  result = run_shell("\"$0\" t.txt /dev/stdout >> app.h", folder.path);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(folder_contents(folder.path), (Files{{"t.txt", kTable},
                                                 {"gen.h", "top\n" + kHeader + kOk},
                                                 {"app.h", "old\n" + kHeader + kOk}}));
}

TEST_F(Faults, StandardOutputAppendedToTheTableItself) {
  // The table is mapped while it is scanned: a header streamed onto its end
  // would grow it under the scan, fail the run and leave the table with
  // part of a header. Held back until the scan is done, it is appended; so
  // is the listing, which would grow the table as much. Opened for reading
  // and writing (1<>), the listing would overwrite rows not yet read.
  const std::string large = numbered_table(300000);
  for (const std::string& table : {kTable, large}) {
    for (bool listing : {false, true}) {
      for (bool append : {true, false}) {
        SCOPED_TRACE(std::to_string(table.size()) + (listing ? " /verbose" : "") +
                     (append ? " >>" : " 1<>"));
        ScratchFolder folder;
        write_file(folder / "t.txt", table);
        RunResult result =
            run_shell(std::string("\"$0\" t.txt /dev/stdout") + (listing ? " /verbose" : "") +
                          (append ? " >> t.txt" : " 1<> t.txt"),
                      folder.path);
        EXPECT_EQ(result.status, 0);
        const std::vector<std::string> ids = table_identifiers(table);
        std::string out;
        if (listing) {
          out += "loading file t.txt\r\nfile len = " + std::to_string(table.size()) + "\r\n" +
                 listing_for(ids);
        }
        out += header_for(ids);
        out += kOk;
        const std::string want =
            append ? table + out
                   : out + (out.size() < table.size() ? table.substr(out.size()) : "");
        EXPECT_TRUE(folder_contents(folder.path) == (Files{{"t.txt", want}}));
      }
    }
  }
}

TEST_F(Faults, OtherDescriptorLinksAreWrittenInPlace) {
  ScratchFolder folder;
  write_file(folder / "t.txt", kTable);
  // A deleted file behind a descriptor: no file named after the link.
  RunResult result = run_shell(
      "exec 5>x.h; printf 'a much longer old content' >&5; rm x.h; "
      "\"$0\" t.txt /dev/fd/5 && cat /dev/fd/5",
      folder.path);
  EXPECT_EQ(result.out, kOk + kHeader);
  EXPECT_EQ(result.status, 0);
  // A file that still has its name: the file behind the descriptor gets the
  // header, not a new file under that name.
  write_file(folder / "named.h", "old");
  ino_t inode = inode_of(folder / "named.h");
  result = run_shell("exec 5<named.h; \"$0\" t.txt /dev/fd/5 && cat <&5", folder.path);
  EXPECT_EQ(result.out, kOk + kHeader);
  EXPECT_EQ(inode_of(folder / "named.h"), inode);
  ASSERT_EQ(unlink((folder / "named.h").c_str()), 0);
  // A pipe the shell made.
  result = run_shell("\"$0\" t.txt >(cat) && sleep 0.2", folder.path, "bash");
  EXPECT_TRUE(result.out == kOk + kHeader || result.out == kHeader + kOk) << result.out;
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(folder_contents(folder.path), (Files{{"t.txt", kTable}}));
}

TEST_F(Faults, StandardOutputByAnyName) {
  // Told by what it is, not how it is spelled: the log that standard output
  // is appended to is never replaced, whatever names it.
  ScratchFolder folder;
  write_file(folder / "t.txt", kTable);
  ASSERT_EQ(symlink("/dev/stdout", (folder / "out.lnk").c_str()), 0);
  const std::string kAppended = "old\n" + kHeader + kOk;
  for (const char* name : {"//dev/stdout", "/dev/./stdout", "out.lnk", "log"}) {
    SCOPED_TRACE(name);
    write_file(folder / "log", "old\n");
    RunResult result =
        run_shell("\"$0\" t.txt " + std::string(name).append(" >> log"), folder.path);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(folder / "log"), kAppended);
  }
  EXPECT_EQ(folder_contents(folder.path),
            (Files{{"t.txt", kTable}, {"out.lnk", "<link>"}, {"log", kAppended}}));
}

TEST_F(FaultsAsAnotherUser, StandardOutputTheUserCannotOpen) {
  // Standard output goes to a file that only root may open, as when root
  // redirects a command run as another user: told by what it is, it still
  // gets the header.
  make("t.txt", kTable, kNobody, kNobody, 0644);
  make("log", "old\n", 0, 0, 0600);
  RunOptions options = nobody();
  options.stdout_path = folder / "log";
  RunResult result = run_tool({"t.txt", "/dev/stdout"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(folder_contents(folder.path), (Files{{"t.txt", kTable}, {"log", kHeader + kOk}}));
}

TEST_F(Faults, TerminalAsDestinationComesAfterTheListing) {
  // script(1) gives the run a terminal; /dev/tty and the terminal's own name
  // get the header after the listing, as standard output does.
  ScratchFolder folder;
  write_file(folder / "t.txt", kTable);
  const std::string want = "loading file t.txt\r\nfile len = " + std::to_string(kTable.size()) +
                           "\r\n" + listing_for(kIds) + kHeader + kOk;
  for (const char* name : {"/dev/tty", "$(tty)"}) {
    SCOPED_TRACE(name);
    std::string command = "stty -onlcr; ";
    for (const std::string& word : tool_command({"t.txt"})) command += "'" + word + "' ";
    command += std::string(name) + " /verbose";
    RunResult result =
        run_process({"script", "-qec", command, "/dev/null"}, in_folder(folder.path));
    EXPECT_EQ(result.out, want);
  }
}

// For RunOptions::while_running: standard output read to its end, then the
// capacity of its pipe, which the tool may have changed.
struct PipeRead {
  std::string out;
  long capacity = -1;
};

void read_pipe_to_end(int stdout_fd, int, void* context) {
  auto* pipe_read = static_cast<PipeRead*>(context);
  char buffer[1 << 16];
  ssize_t n;
  while ((n = read(stdout_fd, buffer, sizeof buffer)) > 0)
    pipe_read->out.append(buffer, static_cast<size_t>(n));
  pipe_read->capacity = fcntl(stdout_fd, F_GETPIPE_SZ);
}

TEST_F(Faults, StandardOutputPipeIsWidened) {
  // The header goes out in blocks of 1 MiB, which a pipe of the default
  // 64 KiB takes in sixteen turns with its reader.
  long most = 0;
  FILE* limit = fopen("/proc/sys/fs/pipe-max-size", "r");
  if (limit) {
    if (fscanf(limit, "%ld", &most) != 1) most = 0;
    fclose(limit);
  }
  if (geteuid() != 0 && most < (1 << 20)) GTEST_SKIP() << "the system allows no 1 MiB pipe";
  ScratchFolder folder;
  write_file(folder / "t.txt", kTable);
  PipeRead pipe_read;
  RunOptions options = in_folder(folder.path);
  options.while_running = read_pipe_to_end;
  options.context = &pipe_read;
  RunResult result = run_tool({"t.txt", "/dev/stdout"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(pipe_read.out, kHeader + kOk);
  EXPECT_EQ(pipe_read.capacity, 1 << 20);
}

// --- Closed standard descriptors

TEST_F(Faults, ClosedStandardOutputKeepsTheHeaderClean) {
  // A table whose listing is larger than the console's buffer, so that it
  // is written while the header is.
  ScratchFolder folder;
  std::vector<std::string> ids;
  const std::string table = short_rows_table(70000, &ids);
  ASSERT_LT(table.size(), 1u << 20);
  write_file(folder / "t.txt", table);
  RunOptions options = in_folder(folder.path);
  options.close_stdout = true;
  RunResult result;
  // A destination that exists is opened early: on descriptor 1, it would be
  // taken for standard output.
  for (bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "the destination exists" : "a new destination");
    if (exists) write_file(folder / "out.h", "old");
    result = run_tool({"t.txt", "out.h", "/verbose"}, options);
    // The listing could not be shown: a failed run, but the header is whole.
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(folder_contents(folder.path) ==
                (Files{{"t.txt", table}, {"out.h", header_for(ids)}}));
  }
  write_file(folder / "t.txt", kTable);

  options.close_stdout = false;
  options.close_stdin = true;
  options.close_stderr = true;
  result = run_tool({"t.txt", "out2.h", "/verbose"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(folder / "out2.h"), kHeader);
  // A closed standard input is no empty table.
  result = run_tool({"/dev/stdin", "out3.h"}, options);
  EXPECT_EQ(result.out,
            "File /dev/stdin could not be read\r\n"
            "tab-separated file /dev/stdin not found\r\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(read_file(folder / "out3.h"), kMissing);
}

// --- Sources that measure nothing

TEST_F(Faults, EndlessDeviceAsTable) {
  // Read as a stream, not measured (seeking says 0): it ends where memory
  // does, with the line for a table that cannot be had.
  if (sanitized()) GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
  for (const char* device : {"/dev/zero", "/dev/urandom"}) {
    SCOPED_TRACE(device);
    ScratchFolder folder;
    RunOptions options = in_folder(folder.path);
    options.memory_limit = 64 << 20;
    RunResult result = run_tool({device, "d.h"}, options);
    EXPECT_EQ(result.out, "tab-separated file " + std::string(device) + " not found\r\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(folder_contents(folder.path), Files());
  }
}

TEST_F(Faults, ZeroSizeFileWithContentIsReadToItsEnd) {
  // /proc files measure 0 bytes; this one holds the reader's name.
  ScratchFolder folder;
  RunResult result = run_tool({"/proc/self/comm", "d.h"}, in_folder(folder.path));
  EXPECT_EQ(result.out, kOk);
  std::string exe = tool_command({})[0];
  std::string name = exe.substr(exe.rfind('/') + 1).substr(0, 15);
  EXPECT_EQ(read_file(folder / "d.h"), header_for({name}));
}

TEST_F(Faults, TableShorterThanItMeasures) {
  // sysfs files measure a page and hold less, and cannot be mapped: read,
  // they come up short, and such a file is not the table.
  const char* path = "/sys/devices/system/cpu/online";
  struct stat st;
  if (stat(path, &st) != 0 || st.st_size != 4096 || read_file(path).size() >= 4096) {
    GTEST_SKIP() << "no sysfs file that measures more than it holds";
  }
  ScratchFolder folder;
  RunResult result = run_tool({path, "d.h"}, in_folder(folder.path));
  EXPECT_EQ(result.out, "File " + std::string(path) + " could not be read\r\ntab-separated file " +
                            path + " not found\r\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(folder_contents(folder.path), Files());
}

}  // namespace
