// The destination under faults, on POSIX systems: the header is complete or
// the old file is exactly as it was, and nothing is left behind. Cases that
// need an ordinary user run the tool as user 65534 (the tests run as root).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli_support.h"
#include "fault_fixtures.h"
#include "process.h"
#include "table_model.h"
#include "test_files.h"

namespace {

const std::string kTable = "HELLO\tHello\r\n\tspare\r\nBYE\tBye\r\n";
const std::vector<std::string> kIds = {"HELLO", "", "BYE"};
const std::string kHeader = header_for(kIds);
const std::string kOk = "tambril ok\r\n";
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
  RunResult result = run_tool({"t.txt", "out.h", "/verbose"}, options);
  // The listing could not be shown: a failed run, but the header is whole.
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(folder_contents(folder.path) ==
              (Files{{"t.txt", table}, {"out.h", header_for(ids)}}));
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

// --- Signals

struct SignalWhenStalled {
  int signal;
};

void signal_when_stalled(int stdout_fd, int pid, void* context) {
  wait_for_stalled_output(stdout_fd);
  kill(pid, static_cast<SignalWhenStalled*>(context)->signal);
}

TEST_F(Faults, InterruptedRunsLeaveNothingBehind) {
  // The listing fills the pipe and the tool blocks there, its header half
  // written; then the signal comes.
  const std::string table = numbered_table(200000);
  for (bool named_temp : {false, true}) {
    if (named_temp && !can_use_private_mounts()) continue;
    // Every signal whose default ends the process.
    for (int sig :
         {SIGINT,    SIGTERM,   SIGHUP, SIGQUIT,  SIGALRM,      SIGUSR1,  SIGUSR2, SIGXCPU,
          SIGVTALRM, SIGPROF,   SIGPWR, SIGSYS,   SIGTRAP,      SIGABRT,  SIGSEGV, SIGILL,
          SIGFPE,    SIGSTKFLT, SIGIO,  SIGRTMIN, SIGRTMIN + 1, SIGRTMAX, SIGKILL}) {
      // Nothing can remove a named file on SIGKILL. The sanitizers take
      // SIGSEGV, SIGILL and SIGFPE for their own, and need /proc.
      if (named_temp && sig == SIGKILL) continue;
      if (sanitized() && (named_temp || sig == SIGSEGV || sig == SIGILL || sig == SIGFPE)) continue;
      SCOPED_TRACE(std::string(strsignal(sig)) + (named_temp ? ", named temporary file" : ""));
      ScratchFolder folder;
      write_file(folder / "t.txt", table);
      write_file(folder / "d.h", "old");
      SignalWhenStalled context = {sig};
      RunOptions options = in_folder(folder.path);
      options.while_running = signal_when_stalled;
      options.context = &context;
      std::vector<std::string> command = tool_command({"t.txt", "d.h", "/verbose"});
      if (named_temp) {
        // Root names an unnamed file without /proc; another user cannot, so
        // its replacement has a name from the start.
        for (const std::string& path : {folder.path, folder / "t.txt", folder / "d.h"}) {
          ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
        }
        ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);
        command = without_proc(as_nobody(command));
      }
      RunResult result = run_process(command, options);
      // The caller sees the real cause.
      EXPECT_EQ(result.signal, sig);
      EXPECT_TRUE(folder_contents(folder.path) == (Files{{"t.txt", table}, {"d.h", "old"}}));
    }
  }
}

TEST_F(Faults, SignalIgnoredAtStartStaysIgnored) {
  // As under nohup: SIGHUP, ignored by whoever started the tool, does not
  // end it even once its handlers are in place (a named temporary file, as
  // without /proc, puts them in place at the start).
  if (!can_use_private_mounts()) GTEST_SKIP() << "needs root and mount namespaces";
  if (sanitized()) GTEST_SKIP() << "the sanitizers need /proc";
  ScratchFolder folder;
  const std::string table = numbered_table(200000);
  write_file(folder / "t.txt", table);
  write_file(folder / "d.h", "old");
  SignalWhenStalled context = {SIGHUP};
  RunOptions options = in_folder(folder.path);
  options.while_running = signal_when_stalled;
  options.context = &context;
  RunResult result = run_process(with_private_mounts("mount -t tmpfs none /proc && trap '' HUP",
                                                     tool_command({"t.txt", "d.h", "/verbose"})),
                                 options);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(folder_contents(folder.path) ==
              (Files{{"t.txt", table}, {"d.h", header_for(numbered_ids(200000))}}));
}

TEST_F(Faults, NewFileMadeAtOnceIsRemovedOnASignal) {
  // With no descriptor to spare for a temporary file, a new header is made
  // under its own name and written as it comes; a signal removes it again.
  const std::string table = numbered_table(200000);
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    ScratchFolder folder;
    write_file(folder / "t.txt", table);
    SignalWhenStalled context = {sig};
    RunOptions options = in_folder(folder.path);
    options.open_file_limit = 5;
    options.while_running = signal_when_stalled;
    options.context = &context;
    RunResult result = run_tool({"t.txt", "d.h", "/verbose"}, options);
    EXPECT_EQ(result.signal, sig);
    EXPECT_TRUE(folder_contents(folder.path) == (Files{{"t.txt", table}}));
  }
}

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

// --- A table cut short while it is scanned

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

// For RunOptions::while_running: once the tool is stalled part way through
// its table, another program changes the table (context: a TableChange).
struct TableChange {
  std::string path;
  std::string bytes;
  bool under_its_name;  // a new file renamed over it, else written over it
};

void change_table_when_stalled(int stdout_fd, int, void* context) {
  wait_for_stalled_output(stdout_fd);
  const TableChange& change = *static_cast<TableChange*>(context);
  if (change.under_its_name) {
    write_file(change.path + ".new", change.bytes);
    ASSERT_EQ(rename((change.path + ".new").c_str(), change.path.c_str()), 0);
    return;
  }
  int fd = open(change.path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, change.bytes.data(), change.bytes.size(), 0),
            static_cast<ssize_t>(change.bytes.size()));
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
  for (bool under_its_name : {false, true}) {
    SCOPED_TRACE(under_its_name ? "a new file under its name" : "rewritten in place");
    ScratchFolder folder;
    write_file(folder / "t.txt", table);
    write_file(folder / "d.h", "old");
    TableChange change = {folder / "t.txt", other, under_its_name};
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

// --- Writing in place when no temporary file can be made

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

TEST_F(FaultsAsAnotherUser, InPlaceWriteReplacesTheWholeFile) {
  make("t.txt", kTable, kNobody, kNobody, 0644);
  make("long.h", std::string(10000, 'x'), kNobody, kNobody, 0640);
  make("short.h", "x", kNobody, kNobody, 0644);
  ASSERT_EQ(chmod(folder.path.c_str(), 0555), 0);
  ino_t inode = inode_of(folder / "long.h");
  for (const char* name : {"long.h", "short.h", "t.txt"}) {
    RunResult result = run_tool({"t.txt", name}, nobody());
    EXPECT_EQ(result.out, kOk);
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_EQ(folder_contents(folder.path),
            (Files{{"t.txt", kHeader}, {"long.h", kHeader}, {"short.h", kHeader}}));
  EXPECT_EQ(inode_of(folder / "long.h"), inode);
  EXPECT_EQ(mode_of(folder / "long.h"), 0640u);
}

// --- Owner, group and permission bits

TEST_F(FaultsAsAnotherUser, ReplacementKeepsTheOwnerGroupAndMode) {
  // Root's own file, and another user's, whose owner the new file must be
  // given: that clears its set-id bits, which come back.
  struct Case {
    uid_t owner;
    mode_t mode;
  };
  for (Case c : {Case{0, 0640}, Case{kNobody, 0604}, Case{kNobody, 06754}}) {
    SCOPED_TRACE(std::to_string(c.owner) + " " + std::to_string(c.mode));
    make("t.txt", kTable, 0, 0, 0644);
    make("d.h", "old", c.owner, c.owner, c.mode);
    ino_t inode = inode_of(folder / "d.h");
    RunResult result = run_tool({"t.txt", "d.h"}, in_folder(folder.path));
    EXPECT_EQ(result.out, kOk);
    EXPECT_EQ(read_file(folder / "d.h"), kHeader);
    EXPECT_NE(inode_of(folder / "d.h"), inode) << "rewritten in place, not replaced";
    EXPECT_EQ(owner_of(folder / "d.h"), c.owner);
    EXPECT_EQ(group_of(folder / "d.h"), c.owner);
    EXPECT_EQ(mode_of(folder / "d.h"), c.mode);
  }
}

TEST_F(FaultsAsAnotherUser, SharedFileIsWrittenInPlaceForItsGroup) {
  // The user may write the file through its group but cannot give a new file
  // root's ownership: the file is rewritten where it is.
  ASSERT_EQ(chmod(folder.path.c_str(), 0777), 0);
  make("t.txt", kTable, kNobody, kNobody, 0644);
  make("d.h", "old", 0, kNobody, 0664);
  ino_t inode = inode_of(folder / "d.h");
  RunResult result = run_tool({"t.txt", "d.h"}, nobody());
  EXPECT_EQ(result.out, kOk);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(folder_contents(folder.path), (Files{{"t.txt", kTable}, {"d.h", kHeader}}));
  EXPECT_EQ(owner_of(folder / "d.h"), 0u);
  EXPECT_EQ(group_of(folder / "d.h"), kNobody);
  EXPECT_EQ(mode_of(folder / "d.h"), 0664u);
  EXPECT_EQ(inode_of(folder / "d.h"), inode);
}

TEST_F(FaultsAsAnotherUser, AnotherUsersFileInAStickyFolder) {
  // As in /tmp: a file the user may write but not replace.
  ASSERT_EQ(chmod(folder.path.c_str(), 01777), 0);
  make("t.txt", kTable, kNobody, kNobody, 0644);
  make("d.h", "old", 0, 0, 0666);
  RunResult result = run_tool({"t.txt", "d.h"}, nobody());
  EXPECT_EQ(result.out, kOk);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(folder_contents(folder.path), (Files{{"t.txt", kTable}, {"d.h", kHeader}}));
  EXPECT_EQ(owner_of(folder / "d.h"), 0u);
}

// --- Links planted by others

bool kernel_refuses_planted_links() {
  FILE* file = fopen("/proc/sys/fs/protected_symlinks", "r");
  int value = 0;
  if (file) {
    if (fscanf(file, "%d", &value) != 1) value = 0;
    fclose(file);
  }
  return value == 1;
}

TEST_F(FaultsAsAnotherUser, LinksPlantedInAStickyFolderAreNotFollowed) {
  if (!kernel_refuses_planted_links()) GTEST_SKIP() << "fs.protected_symlinks is off here";
  ASSERT_EQ(chmod(folder.path.c_str(), 01777), 0);
  ScratchFolder elsewhere;
  write_file(elsewhere / "victim.h", "precious");
  make("t.txt", kTable, 0, 0, 0644);
  // Links that user 65534 made, followed by root.
  ASSERT_EQ(symlink((elsewhere / "victim.h").c_str(), (folder / "link.h").c_str()), 0);
  ASSERT_EQ(symlink((elsewhere / "new.h").c_str(), (folder / "dangling.h").c_str()), 0);
  ASSERT_EQ(lchown((folder / "link.h").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(lchown((folder / "dangling.h").c_str(), kNobody, kNobody), 0);
  for (const char* name : {"link.h", "dangling.h"}) {
    RunResult result = run_tool({"t.txt", name}, in_folder(folder.path));
    EXPECT_EQ(result.out, "File writing problem " + std::string(name) + "\r\n");
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_EQ(folder_contents(elsewhere.path), (Files{{"victim.h", "precious"}}));
}

// Linux's fs.protected_regular or fs.protected_fifos; 0 where there is none.
int protection_level(const char* setting) {
  FILE* file = fopen(setting, "r");
  int value = 0;
  if (file) {
    if (fscanf(file, "%d", &value) != 1) value = 0;
    fclose(file);
  }
  return value;
}

TEST_F(FaultsAsAnotherUser, FilesPlantedInAStickyFolderAreRefused) {
  // Root writes into a file or a FIFO that another user made in a sticky
  // folder others may write only where a shell's redirect would: never, with
  // these settings on. Root's own file there is written.
  if (protection_level("/proc/sys/fs/protected_regular") < 1 ||
      protection_level("/proc/sys/fs/protected_fifos") < 1) {
    GTEST_SKIP() << "fs.protected_regular or fs.protected_fifos is off here";
  }
  ASSERT_EQ(chmod(folder.path.c_str(), 01777), 0);
  make("t.txt", kTable, 0, 0, 0644);
  make("r.h", "hers", kNobody, kNobody, 0666);
  make("mine.h", "old", 0, 0, 0644);
  ASSERT_EQ(mkfifo((folder / "p.h").c_str(), 0666), 0);
  ASSERT_EQ(chown((folder / "p.h").c_str(), kNobody, kNobody), 0);
  int reader = open((folder / "p.h").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_NE(run_shell("echo x > r.h", folder.path).status, 0) << "the kernel let the shell in";
  for (const char* name : {"r.h", "p.h"}) {
    RunResult result = run_tool({"t.txt", name}, in_folder(folder.path));
    EXPECT_EQ(result.out, "File writing problem " + std::string(name) + "\r\n");
    EXPECT_EQ(result.status, 1);
  }
  char byte;
  EXPECT_LE(read(reader, &byte, 1), 0) << "the header went into her FIFO";
  close(reader);
  EXPECT_EQ(run_tool({"t.txt", "mine.h"}, in_folder(folder.path)).out, kOk);
  EXPECT_EQ(read_file(folder / "r.h"), "hers");
  EXPECT_EQ(read_file(folder / "mine.h"), kHeader);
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

// For RunOptions::while_running: the signals the tool catches (SigCgt in
// /proc/PID/status) once it is held up writing its listing.
void caught_signals_when_stalled(int stdout_fd, int pid, void* caught) {
  wait_for_stalled_output(stdout_fd);
  std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("SigCgt:\t");
  *static_cast<std::string*>(caught) =
      at == std::string::npos ? "none found" : status.substr(at + 8, 16);
}

TEST_F(Faults, NothingToUndoCatchesNoSignal) {
  // A new header from an unnamed file has nothing a signal must undo, so
  // the run installs no handler but the one for a fault in the mapped table
  // (SIGBUS); a handler per signal cost a small run a fifth of its start.
  if (sanitized()) GTEST_SKIP() << "the sanitizers catch signals of their own";
  if (access("/proc/self/status", R_OK) != 0) GTEST_SKIP() << "no /proc";
  const std::string table = numbered_table(200000);
  ScratchFolder folder;
  write_file(folder / "t.txt", table);
  std::string caught;
  RunOptions options = in_folder(folder.path);
  options.while_running = caught_signals_when_stalled;
  options.context = &caught;
  RunResult result = run_tool({"t.txt", "d.h", "/verbose"}, options);
  EXPECT_EQ(result.status, 0);
  const unsigned long long kSigbus = 1ULL << (SIGBUS - 1);
  EXPECT_EQ(strtoull(caught.c_str(), nullptr, 16), kSigbus) << "SigCgt " << caught;
}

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

// --- Sources that measure nothing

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

namespace {

// --- The Windows program, under Wine

TEST_F(WindowsFaults, DevicesAreWrittenWhereTheyAre) {
  for (const char* device : {"NUL", "nul"}) {
    check_case({device, {{"t.txt", kTable}}, {"t.txt", device}, kOk, 0, {}});
  }
}

TEST_F(WindowsFaults, FolderAsDestination) {
  for (const char* name : {"sub", "sub\\"}) {
    check_case({name,
                {{"t.txt", kTable}, {"sub", "<folder>"}},
                {"t.txt", name},
                "File writing problem " + std::string(name) + "\r\n",
                1,
                {}});
  }
}

// Wine keeps a file's DOS attributes in this extended attribute, as hex.
const char kDosAttributes[] = "user.DOSATTRIB";

unsigned dos_attributes(const std::string& path) {
  char value[64] = {0};
  ssize_t n = getxattr(path.c_str(), kDosAttributes, value, sizeof value - 1);
  return n > 0 ? static_cast<unsigned>(strtoul(value, nullptr, 16)) : 0;
}

TEST_F(WindowsFaults, ReplacedFileKeepsItsAttributes) {
  ScratchFolder folder;
  write_file(folder / "t.txt", kTable);
  write_file(folder / "d.h", "old");
  const unsigned kHidden = 0x2;
  ASSERT_EQ(setxattr((folder / "d.h").c_str(), kDosAttributes, "0x2", 3, 0), 0);
  RunResult result = run_tool({"t.txt", "d.h"}, in_folder(folder.path));
  EXPECT_EQ(result.out, kOk);
  EXPECT_EQ(folder_contents(folder.path), (Files{{"t.txt", kTable}, {"d.h", kHeader}}));
  EXPECT_EQ(dos_attributes(folder / "d.h") & kHidden, kHidden);
}

TEST_F(WindowsFaults, FileHeldOpenByAnotherProgram) {
  // Held for a moment, it is waited for and replaced, also where the holder
  // lets no one open it for writing meanwhile; held for longer than the tool
  // waits, it is written in place where the holder allows that, else left
  // as it was.
  if (helper_folder().empty()) GTEST_SKIP() << "no --helpers folder";
  struct Case {
    int hold_milliseconds;
    bool shares_writing;
    bool written;
    bool replaced;
  };
  // Longer than the header: rewritten in place, it must be cut short.
  const std::string old(10000, 'x');
  for (Case c : {Case{200, true, true, true}, Case{200, false, true, true},
                 Case{6000, true, true, false}, Case{6000, false, false, false}}) {
    SCOPED_TRACE(std::to_string(c.hold_milliseconds) +
                 (c.shares_writing ? " ms, sharing writing" : " ms, not sharing writing"));
    ScratchFolder folder;
    write_file(folder / "t.txt", kTable);
    write_file(folder / "d.h", old);
    ino_t inode = inode_of(folder / "d.h");
    FILE* holder = hold_open(folder, "d.h", c.hold_milliseconds, c.shares_writing);
    RunResult result = run_tool({"t.txt", "d.h"}, in_folder(folder.path));
    if (holder) pclose(holder);
    EXPECT_EQ(result.out, c.written ? kOk : "File writing problem d.h\r\n");
    EXPECT_EQ(result.status, c.written ? 0 : 1);
    EXPECT_EQ(folder_contents(folder.path),
              (Files{{"t.txt", kTable}, {"d.h", c.written ? kHeader : old}}));
    EXPECT_EQ(inode_of(folder / "d.h") != inode, c.replaced);
  }
}

// For RunOptions::while_running: Ctrl-C a moment after the temporary file
// beside the destination is complete (context: its folder and the header's
// size), while the tool waits to replace the destination, reads its
// replacement back or writes it in place.
struct CtrlCWhenComplete {
  std::string folder;
  size_t size;
};

void ctrl_c_when_complete(int, int pid, void* context) {
  const CtrlCWhenComplete& c = *static_cast<CtrlCWhenComplete*>(context);
  for (int wait = 0; wait < 20000; ++wait) {
    bool complete = false;
    for (const auto& file : folder_contents(c.folder)) {
      complete =
          complete || (file.first.rfind(".tambril-", 0) == 0 && file.second.size() == c.size);
    }
    if (complete) break;
    usleep(1000);
  }
  usleep(900000);
  kill(pid, SIGINT);
}

TEST_F(WindowsFaults, CtrlCWhileAHeldFileIsReplaced) {
  if (helper_folder().empty()) GTEST_SKIP() << "no --helpers folder";
  std::vector<std::string> ids = numbered_ids(300000);
  const std::string table = numbered_table(300000);
  const std::string header = header_for(ids);
  ScratchFolder folder;
  write_file(folder / "t.txt", table);
  write_file(folder / "d.h", "old");
  FILE* holder = hold_open(folder, "d.h", 6000);
  CtrlCWhenComplete context = {folder.path, header.size()};
  RunOptions options = in_folder(folder.path);
  options.while_running = ctrl_c_when_complete;
  options.context = &context;
  RunResult result = run_tool({"t.txt", "d.h"}, options);
  if (holder) pclose(holder);
  Files left = folder_contents(folder.path);
  EXPECT_EQ(left.size(), 2u) << "a temporary file was left";
  EXPECT_TRUE(left["d.h"] == "old" || left["d.h"] == header);
}

TEST_F(WindowsFaults, CtrlCDuringAnInPlaceRewrite) {
  // A file with a second name is rewritten in place; Ctrl-C comes as soon
  // as it grows.
  std::vector<std::string> ids;
  const std::string table = short_rows_table(1000000, &ids);
  const std::string header = header_for(ids);
  ScratchFolder folder;
  write_file(folder / "t.txt", table);
  write_file(folder / "d.h", "OLD HEADER\n");
  ASSERT_EQ(link((folder / "d.h").c_str(), (folder / "e.h").c_str()), 0);
  KillWhenGrown context = {folder / "d.h", 11, SIGINT};
  RunOptions options = in_folder(folder.path);
  options.while_running = kill_when_grown;
  options.context = &context;
  run_tool({"t.txt", "d.h"}, options);
  std::string now = read_file(folder / "d.h");
  EXPECT_TRUE(now == "OLD HEADER\n" || now == header) << now.size() << " bytes";
  EXPECT_EQ(folder_contents(folder.path), (Files{{"t.txt", table}, {"d.h", now}, {"e.h", now}}));
}

TEST_F(WindowsFaults, NamesOutsideTheAnsiCodePage) {
  // Opened as typed, never as the ANSI code page's look-alike of the name;
  // shown in that code page, '?' for what it lacks.
  const std::vector<CliCase> cases = {
      {"greek destination",
       {{"t.txt", kTable}, {"a.h", "a"}},
       {"t.txt", "\xce\xb1.h"},
       kOk,
       0,
       {{"\xce\xb1.h", kHeader}}},
      {"polish destination",
       {{"t.txt", kTable}, {"lodz.h", "lodz"}},
       {"t.txt", "\xc5\x82od\xc5\xba.h"},
       kOk,
       0,
       {{"\xc5\x82od\xc5\xba.h", kHeader}}},
      {"greek table",
       {{"\xce\xb1.txt", kTable}, {"a.txt", "OTHER\r\n"}},
       {"\xce\xb1.txt", "d.h"},
       kOk,
       0,
       {{"d.h", kHeader}}},
      {"missing greek table",
       {},
       {"\xcf\x80\xce\xaf\xce\xbd\xce\xb1\xce\xba\xce\xb1\xcf\x82.txt", "d.h"},
       "File ???????.txt not found\r\ntab-separated file ???????.txt not found\r\n",
       1,
       {}},
      {"missing french table",
       {},
       {"d\xc3\xa9mo.txt", "d.h"},
       "File d\xe9mo.txt not found\r\ntab-separated file d\xe9mo.txt not found\r\n",
       1,
       {}},
  };
  for (const CliCase& c : cases) check_case(c);
}

TEST_F(WindowsFaults, PathsPastTheOldLimit) {
  // Build trees soon pass 260 characters; relative paths and absolute ones.
  ScratchFolder folder;
  std::string unix_folder = folder.path, relative;
  for (int i = 0; i < 3; ++i) {
    const std::string level(100, static_cast<char>('e' + i));
    unix_folder += "/" + level;
    relative += level + "\\";
    ASSERT_EQ(mkdir(unix_folder.c_str(), 0755), 0);
  }
  write_file(unix_folder + "/t.txt", kTable);
  std::string absolute = "Z:" + folder.path + "\\" + relative;
  for (char& c : absolute) c = c == '/' ? '\\' : c;
  for (const std::string& prefix : {relative, absolute}) {
    SCOPED_TRACE(prefix.substr(0, 2));
    RunResult result = run_tool({prefix + "t.txt", prefix + "d.h"}, in_folder(folder.path));
    EXPECT_EQ(result.out, kOk);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(folder_contents(unix_folder), (Files{{"t.txt", kTable}, {"d.h", kHeader}}));
    ASSERT_EQ(unlink((unix_folder + "/d.h").c_str()), 0);
  }
}

TEST_F(WindowsFaults, LinkedDestinationStaysALink) {
  // Wine shows a Unix link as a Windows one: the file at the end of the
  // chain gets the header, every link stays. A dangling link is replaced,
  // as Windows cannot tell where it points before its target exists.
  const std::string deep =
      std::string(100, 'e') + "/" + std::string(100, 'f') + "/" + std::string(100, 'g');
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name, where it points
    std::string real;                                        // the file at the end, or ""
  };
  const std::vector<Case> cases = {
      {"one link", {{"link.h", "real/d.h"}}, "real/d.h"},
      {"a chain", {{"link.h", "l2"}, {"l2", "real/l1"}, {"real/l1", "d.h"}}, "real/d.h"},
      {"absolute", {{"link.h", "<folder>/real/d.h"}}, "real/d.h"},
      // Its final name is longer than the old limit.
      {"to a long path", {{"link.h", "real/" + deep + "/d.h"}}, "real/" + deep + "/d.h"},
      {"dangling", {{"link.h", "real/none.h"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    make_files(folder, {{"t.txt", kTable}, {"real", "<folder>"}});
    std::string made = folder / "real";
    for (char level : {'e', 'f', 'g'}) {
      made += "/" + std::string(100, level);
      ASSERT_EQ(mkdir(made.c_str(), 0755), 0);
    }
    if (!c.real.empty()) write_file(folder / c.real, "old");
    for (const auto& link : c.links) {
      std::string to = link.second;
      if (to.rfind("<folder>", 0) == 0) to = folder.path + to.substr(8);
      ASSERT_EQ(symlink(to.c_str(), (folder / link.first).c_str()), 0);
    }
    RunResult result = run_tool({"t.txt", "link.h"}, in_folder(folder.path));
    EXPECT_EQ(result.out, kOk);
    EXPECT_EQ(result.status, 0);
    struct stat st;
    for (const auto& link : c.links) {
      if (c.real.empty()) continue;
      EXPECT_TRUE(lstat((folder / link.first).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
          << link.first << " is no longer a link";
    }
    if (c.real.empty()) {
      EXPECT_EQ(read_file(folder / "link.h"), kHeader);
      EXPECT_TRUE(lstat((folder / "link.h").c_str(), &st) == 0 && S_ISREG(st.st_mode));
    } else {
      EXPECT_EQ(read_file(folder / c.real), kHeader);
    }
    // Nothing beside any of them.
    for (const std::string& at : {folder.path, folder / "real", made}) {
      for (const auto& file : folder_contents(at)) {
        EXPECT_TRUE(file.first.rfind(".tambril-", 0) != 0 && file.first != "none.h")
            << file.first << " left in " << at;
      }
    }
  }
}

TEST_F(WindowsFaults, DestinationIsWhereStandardOutputGoes) {
  // cmd's redirection, which shares the file with no one: written through
  // standard output, after the listing, as on Linux.
  ScratchFolder folder;
  write_file(folder / "t.txt", kTable);
  write_file(folder / "same.txt", "old");
  RunResult result = run_through_cmd("t.txt same.txt /verbose > same.txt", folder.path);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(folder / "same.txt"),
            "loading file t.txt\r\nfile len = " + std::to_string(kTable.size()) + "\r\n" +
                listing_for(kIds) + kHeader + kOk);
}

TEST_F(WindowsFaults, ConsoleAsDestinationComesAfterTheListing) {
  // A console exists only on a terminal: script(1) gives the run one. Wine's
  // console redraws what is written, so only the order is compared.
  for (const char* name : {"CON", "CONOUT$"}) {
    SCOPED_TRACE(name);
    ScratchFolder folder;
    write_file(folder / "t.txt", kTable);
    std::string command;
    for (const std::string& word : tool_command({"t.txt", name, "/verbose"})) {
      command += "'" + word + "' ";
    }
    RunResult result = run_process({"script", "-qec", "stty -onlcr; " + command, "/dev/null"},
                                   in_folder(folder.path));
    // The listing, then the header, then the last line.
    size_t listing = result.out.find("2) BYE");
    size_t header = result.out.find(header_for(kIds).substr(0, 20));
    size_t ok = result.out.find("tambril ok");
    EXPECT_NE(listing, std::string::npos) << result.out;
    EXPECT_TRUE(listing < header && header < ok && ok != std::string::npos) << result.out;
  }
}

struct CtrlCWhileAPipeIsFull {
  int reader;
  bool ended = false;
};

bool process_ended(int pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t end = stat.rfind(')');
  return end == std::string::npos || stat.compare(end, 4, ") Z ") == 0;
}

void ctrl_c_while_a_pipe_is_full(int, int pid, void* context) {
  auto& c = *static_cast<CtrlCWhileAPipeIsFull*>(context);
  // The header has begun (before the tool opens the pipe, poll tells only
  // that no one writes); a moment later the pipe is full.
  for (int wait = 0; wait < 1500; ++wait) {
    pollfd ready = {c.reader, POLLIN, 0};
    if (poll(&ready, 1, 20) == 1 && (ready.revents & POLLIN)) break;
    usleep(20000);
  }
  usleep(500000);
  kill(pid, SIGINT);
  for (int wait = 0; wait < 200 && !c.ended; ++wait) {
    usleep(50000);
    c.ended = process_ended(pid);
  }
  // Either way the run ends now: the pipe is read to its end.
  static char chunk[1 << 16];
  for (int wait = 0; wait < 6000 && !process_ended(pid); ++wait) {
    if (read(c.reader, chunk, sizeof chunk) <= 0) usleep(10000);
  }
  close(c.reader);
}

TEST_F(WindowsFaults, CtrlCWhileADestinationPipeIsFull) {
  // A pipe whose reader stops: the write blocks, and Ctrl-C must still end
  // the run, as it does on Linux.
  ScratchFolder folder;
  write_file(folder / "t.txt", numbered_table(200000));
  ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0644), 0);
  CtrlCWhileAPipeIsFull context;
  context.reader = open((folder / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(context.reader, 0);
  RunOptions options = in_folder(folder.path);
  options.while_running = ctrl_c_while_a_pipe_is_full;
  options.context = &context;
  RunResult result = run_tool({"t.txt", "pipe"}, options);
  EXPECT_TRUE(context.ended) << "Ctrl-C did not end the run";
  // Wine ends a run on Ctrl-C with status 0, so only the output tells.
  EXPECT_EQ(result.out.find("tambril ok"), std::string::npos) << result.out;
}

TEST_F(WindowsFaults, CtrlCLeavesNothingBehind) {
  // Wine turns SIGINT into the console's Ctrl-C event.
  const std::string table = numbered_table(200000);
  ScratchFolder folder;
  write_file(folder / "t.txt", table);
  write_file(folder / "d.h", "old");
  SignalWhenStalled context = {SIGINT};
  RunOptions options = in_folder(folder.path);
  options.while_running = signal_when_stalled;
  options.context = &context;
  RunResult result = run_tool({"t.txt", "d.h", "/verbose"}, options);
  EXPECT_NE(result.out.substr(result.out.size() - kOk.size()), kOk);
  EXPECT_TRUE(folder_contents(folder.path) == (Files{{"t.txt", table}, {"d.h", "old"}}));
}

}  // namespace
