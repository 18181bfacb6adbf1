// The Windows program under Wine: a run killed outright, Ctrl-C's exit code
// and Ctrl-C at each step (a held file replaced, an in-place rewrite, a
// full pipe), read-only files, names that do not convert, names on a
// console, and a Unix shell's redirect onto the destination.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli_support.h"
#include "fault_fixtures.h"
#include "process.h"
#include "table_model.h"
#include "test_files.h"

namespace {

// The tool as a Windows program starts it (tests/launch_win32.c), with
// "\uXXXX" in an argument for one UTF-16 unit; ends with "exit <code>".
std::vector<std::string> launched(const std::vector<std::string>& args, bool terminate = false) {
  std::vector<std::string> command = {"wine", helper_folder() + "/launch.exe"};
  if (terminate) command.push_back("/terminate");
  std::string exe = "Z:" + tool_command({})[1];
  for (char& c : exe) c = c == '/' ? '\\' : c;
  command.push_back(exe);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

bool has_temp_file_with_bytes(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  bool has = false;
  while (dir && !has) {
    dirent* entry = readdir(dir);
    if (!entry) break;
    struct stat st;
    has = strncmp(entry->d_name, ".tambril-", 9) == 0 &&
          stat((folder + "/" + entry->d_name).c_str(), &st) == 0 && st.st_size > 0;
  }
  if (dir) closedir(dir);
  return has;
}

// The names in folder. Files that the system deletes for a process that
// died are gone once Wine's server has seen it die, a moment after.
std::set<std::string> names_once_settled(const std::string& folder,
                                         const std::set<std::string>& want) {
  std::set<std::string> now;
  for (int wait = 0; wait < 100; ++wait) {
    if (wait > 0) usleep(20000);
    now.clear();
    DIR* dir = opendir(folder.c_str());
    for (dirent* entry; dir && (entry = readdir(dir));) {
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
        now.insert(entry->d_name);
      }
    }
    if (dir) closedir(dir);
    if (now == want) break;
  }
  return now;
}

// For RunOptions::while_running: once the listing has filled the pipe and
// the tool waits there, its replacement half written, the signal (context)
// comes; with none, launch.exe ends the tool itself, and this waits until
// the tool's temporary file has gone, or a while.
void kill_when_stalled(int stdout_fd, int pid, void* context) {
  const auto& c = *static_cast<std::pair<std::string, int>*>(context);
  wait_for_stalled_output(stdout_fd);
  if (c.second) {
    kill(pid, c.second);
    return;
  }
  for (int wait = 0; wait < 500 && has_temp_file_with_bytes(c.first); ++wait) usleep(20000);
}

TEST_F(WindowsFaults, KilledRunLeavesNoTemporaryFile) {
  // TerminateProcess, as a build system's kill or Task Manager ends a run,
  // and the signals that end a Wine process, while the replacement is being
  // written: nothing runs in the tool, the system deletes the file.
  if (helper_folder().empty()) GTEST_SKIP() << "no --helpers folder";
  const std::string table = numbered_table(200000);
  for (int sig : {0, SIGKILL, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig ? strsignal(sig) : "TerminateProcess");
    for (const char* old : {"old", ""}) {
      SCOPED_TRACE(*old ? "existing destination" : "new destination");
      ScratchFolder folder;
      write_file(folder / "t.txt", table);
      std::set<std::string> before = {"t.txt"};
      if (*old) before.insert("d.h");
      if (*old) write_file(folder / "d.h", old);
      std::pair<std::string, int> context = {folder.path, sig};
      RunOptions options = in_folder(folder.path);
      options.while_running = kill_when_stalled;
      options.context = &context;
      RunResult result;
      if (sig == 0) {
        result = run_process(launched({"t.txt", "d.h", "/verbose"}, true), options);
        // Ended as soon as its temporary file holds bytes, which may be
        // before any of its listing has left its buffer.
        const std::string ended = "exit 00000001\r\n";
        EXPECT_TRUE(result.out.size() >= ended.size() &&
                    result.out.compare(result.out.size() - ended.size(), ended.size(), ended) == 0)
            << result.out.substr(result.out.size() > 100 ? result.out.size() - 100 : 0);
      } else {
        result = run_tool({"t.txt", "d.h", "/verbose"}, options);
      }
      EXPECT_EQ(result.out.find("tambril ok"), std::string::npos);
      EXPECT_EQ(names_once_settled(folder.path, before), before);
      EXPECT_TRUE(!*old || read_file(folder / "d.h") == old) << "the old file changed";
    }
  }
}

// For RunOptions::while_running: once the replacement (context: its folder
// and the header's size) is complete and the tool waits for another
// program to let go of the destination, the signal comes.
struct KillWhileWaiting {
  std::string folder;
  size_t size;
  int sig;
};

// Waits, at most about the given milliseconds, until the folder holds a
// temporary file of the tool's of this size.
void wait_for_complete_temp(const std::string& folder, size_t size, int milliseconds) {
  for (int wait = 0; wait < milliseconds; ++wait) {
    for (const auto& file : folder_contents(folder)) {
      if (file.first.rfind(".tambril-", 0) == 0 && file.second.size() == size) return;
    }
    usleep(1000);
  }
}

void kill_while_waiting(int, int pid, void* context) {
  const KillWhileWaiting& c = *static_cast<KillWhileWaiting*>(context);
  wait_for_complete_temp(c.folder, c.size, 5000);
  usleep(150000);
  kill(pid, c.sig);
}

TEST_F(WindowsFaults, KilledWhileWaitingForAHeldFile) {
  // The holder lets the file be written but not replaced: the tool retries
  // the rename for a while with its replacement complete, and a run killed
  // then must leave nothing either.
  if (helper_folder().empty()) GTEST_SKIP() << "no --helpers folder";
  for (int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    ScratchFolder folder;
    write_file(folder / "t.txt", kTable);
    write_file(folder / "d.h", "old");
    FILE* holder = hold_open(folder, "d.h", 2000);
    KillWhileWaiting context = {folder.path, kHeader.size(), sig};
    RunOptions options = in_folder(folder.path);
    options.while_running = kill_while_waiting;
    options.context = &context;
    RunResult result = run_tool({"t.txt", "d.h"}, options);
    EXPECT_EQ(result.out.find("tambril ok"), std::string::npos);
    const std::set<std::string> before = {"t.txt", "d.h"};
    EXPECT_EQ(names_once_settled(folder.path, before), before);
    if (holder) pclose(holder);
    EXPECT_EQ(read_file(folder / "d.h"), "old");
  }
}

TEST_F(WindowsFaults, CtrlCEndsWithTheControlCExitCode) {
  // STATUS_CONTROL_C_EXIT, 0xC000013A, whose low byte Wine hands on as the
  // Unix exit status. Wine's Ctrl-C takes a while to arrive, so it comes
  // while the listing fills the pipe and the tool waits there, the header's
  // replacement or new file half written.
  for (const char* old : {"old", ""}) {
    SCOPED_TRACE(*old ? "existing destination" : "new destination");
    const std::string table = numbered_table(200000);
    ScratchFolder folder;
    write_file(folder / "t.txt", table);
    std::set<std::string> before = {"t.txt"};
    if (*old) before.insert("d.h");
    if (*old) write_file(folder / "d.h", old);
    std::pair<std::string, int> context = {folder.path, SIGINT};
    RunOptions options = in_folder(folder.path);
    options.while_running = kill_when_stalled;
    options.context = &context;
    RunResult result = run_tool({"t.txt", "d.h", "/verbose"}, options);
    EXPECT_EQ(result.status, 0x3a);
    EXPECT_EQ(result.out.find("tambril ok"), std::string::npos);
    EXPECT_EQ(names_once_settled(folder.path, before), before);
    EXPECT_TRUE(!*old || read_file(folder / "d.h") == old) << "the old file changed";
  }
}

TEST_F(WindowsFaults, ReadOnlyDestinationIsRefused) {
  // A file without write permission is read-only to Windows programs, and
  // an open for writing refuses it there, an administrator's too (Wine's
  // root would be let through).
  ScratchFolder folder;
  write_file(folder / "t.txt", kTable);
  write_file(folder / "d.h", "old");
  ASSERT_EQ(chmod((folder / "d.h").c_str(), 0444), 0);
  RunResult result = run_tool({"t.txt", "d.h"}, in_folder(folder.path));
  EXPECT_EQ(result.out, "File writing problem d.h\r\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(folder_contents(folder.path), (Files{{"t.txt", kTable}, {"d.h", "old"}}));
  EXPECT_EQ(mode_of(folder / "d.h"), 0444u);
}

TEST_F(WindowsFaults, NamesThatDoNotConvertAreRefused) {
  // A lone surrogate, which NTFS takes in a name, would become U+FFFD in
  // UTF-8: another file's name. Refused instead; shown as '?'.
  if (helper_folder().empty()) GTEST_SKIP() << "no --helpers folder";
  const std::string replaced =
      "a\xef\xbf\xbd"
      "b";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"table",
       {"a\\ud800b.txt", "d.h"},
       "File a?b.txt not found\r\ntab-separated file a?b.txt not found\r\n"},
      {"destination", {"t.txt", "a\\udc00b.h"}, "File writing problem a?b.h\r\n"},
      {"destination in a folder", {"t.txt", "a\\udfffb\\d.h"}, "File writing problem a?b\\d.h\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const Files before = {{"t.txt", kTable},
                          {replaced + ".txt", kTable},
                          {replaced + ".h", "old"},
                          {replaced, "<folder>"}};
    make_files(folder, before);
    RunResult result = run_process(launched(c.args), in_folder(folder.path));
    EXPECT_EQ(result.out, c.out + "exit 00000001\r\n");
    EXPECT_EQ(folder_contents(folder.path), before);
  }
}

TEST_F(WindowsFaults, UnixRedirectOntoTheDestination) {
  // Wine cannot identify a Unix descriptor it was given as standard output;
  // the destination is still known to be the same file, as on Linux.
  ScratchFolder folder;
  write_file(folder / "t.txt", kTable);
  const std::string listing = "loading file t.txt\r\nfile len = " + std::to_string(kTable.size()) +
                              "\r\n" + listing_for(kIds);
  struct Case {
    const char* script;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"echo hello > so.txt; \"$@\" t.txt so.txt /verbose >> so.txt",
       "hello\n" + listing + kHeader + kOk},
      {"echo hello > so.txt; \"$@\" t.txt so.txt >> so.txt", "hello\n" + kHeader + kOk},
      {"\"$@\" t.txt so.txt /verbose > so.txt", listing + kHeader + kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    RunResult result = run_shell_with_tool(c.script, folder.path);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(folder / "so.txt"), c.want);
    EXPECT_EQ(folder_contents(folder.path), (Files{{"t.txt", kTable}, {"so.txt", c.want}}));
  }
}

TEST_F(WindowsFaults, RedirectToAnotherVolumeWithTheSameIndex) {
  // Standard output redirected by a Unix shell to a log on another file
  // system, made earlier, that has the destination's index and size (two
  // fresh tmpfs mounts number their files alike) is another file: the
  // header goes to the destination. Wine gives no volume for the log.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  ScratchFolder folder;
  for (const char* mount : {"out", "dest"}) {
    ASSERT_EQ(mkdir((folder / mount).c_str(), 0755), 0);
    std::string command = "mount -t tmpfs none '" + (folder / mount) + "' 2>/dev/null";
    if (system(command.c_str()) != 0) GTEST_SKIP() << "cannot mount tmpfs";
  }
  write_file(folder / "out/t.txt", kTable);
  write_file(folder / "out/log.txt", "");
  const timeval earlier[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimes((folder / "out/log.txt").c_str(), earlier), 0);
  write_file(folder / "dest/t.txt", kTable);
  write_file(folder / "dest/d.h", "");
  EXPECT_EQ(inode_of(folder / "out/log.txt"), inode_of(folder / "dest/d.h"));
  RunResult result = run_shell_with_tool("\"$@\" t.txt d.h >> ../out/log.txt", folder / "dest");
  std::string log = read_file(folder / "out/log.txt");
  std::string header = read_file(folder / "dest/d.h");
  for (const char* mount : {"out", "dest"}) {
    EXPECT_EQ(system(("umount '" + (folder / mount) + "'").c_str()), 0);
  }
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(log, kOk);
  EXPECT_EQ(header, kHeader);
}

TEST_F(WindowsFaults, ConsoleShowsNamesInItsOwnCharacters) {
  // A console shows its own code page, not the ANSI one: names go to it as
  // characters. A console exists only on a terminal: script(1) gives the
  // run one, which Wine's console writes to in UTF-8, redrawing as it goes,
  // so only the name is looked for. (Wine's console shows a character
  // outside the BMP as two marks whatever it is given.)
  for (const char* name : {"caf\xc3\xa9.txt",
                           "\xc5\x82\xc3\xb3"
                           "d\xc5\xba.txt"}) {
    SCOPED_TRACE(name);
    ScratchFolder folder;
    std::string command;
    for (const std::string& word : tool_command({name, "d.h"})) command += "'" + word + "' ";
    RunResult result = run_process({"script", "-qec", "stty -onlcr; " + command, "/dev/null"},
                                   in_folder(folder.path));
    size_t first = result.out.find(name);
    EXPECT_NE(first, std::string::npos) << result.out;
    EXPECT_NE(result.out.find(name, first + 1), std::string::npos) << result.out;
  }
}

// --- Ctrl-C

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
  wait_for_complete_temp(c.folder, c.size, 20000);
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

// Wine delivers Ctrl-C on a thread that it starts for the console handler,
// long after the signal, mostly once the rewrite is done. So the tool is
// traced: its main thread is stopped as soon as the file grows, Ctrl-C is
// sent, and the main thread runs only while the handler's thread waits (for
// the hold). Once the file is cut back, the handler is stopped as it puts
// back the old time, while the main thread runs on: a write of the main
// thread then, before the run ends, would tear the file.
struct CtrlCWhileGrowing {
  std::string path;
  off_t old_size;
  off_t new_size;
  bool traced;  // false where this process may not trace the tool
  bool timed;   // stopped while the file had grown but not to its new size
};

// The next stop of a traced thread within about milliseconds: 1, with its
// status; 0 when none came; -1 once it has ended (the process's own end is
// left for the run's wait).
int stop_of(int process, int thread, int* status, int milliseconds) {
  for (int waited = 0;; ++waited) {
    siginfo_t info = {};
    const int flags = WEXITED | WSTOPPED | WNOWAIT | WNOHANG | __WALL;
    if (waitid(P_PID, static_cast<id_t>(thread), &info, flags) != 0) return -1;
    if (info.si_pid == thread) {
      if (info.si_code == CLD_TRAPPED) return waitpid(thread, status, __WALL) == thread ? 1 : -1;
      if (thread != process) waitpid(thread, status, __WALL);
      return -1;
    }
    if (waited >= milliseconds) return 0;
    usleep(1000);
  }
}

// Lets a stopped thread run to its next system call, handing on a signal it
// stopped for.
void resume(int thread, int status) {
  const int sig = WSTOPSIG(status);
  const bool signal_stop = (status >> 16) == 0 && sig != (SIGTRAP | 0x80);
  ptrace(PTRACE_SYSCALL, thread, 0, signal_stop ? sig : 0);
}

// Where a stopped thread is in a system call: PTRACE_SYSCALL_INFO_ENTRY,
// with the call's number (as for 32-bit x86, where Wine's 32-bit programs
// run) put in call, or PTRACE_SYSCALL_INFO_EXIT, where call keeps the
// number its start gave; 0 at any other stop.
int call_stop(int thread, int status, uint64_t* call) {
  if (WSTOPSIG(status) != (SIGTRAP | 0x80)) return 0;
  __ptrace_syscall_info info = {};
  ptrace(PTRACE_GET_SYSCALL_INFO, thread, sizeof info, &info);
  if (info.op == PTRACE_SYSCALL_INFO_ENTRY) *call = info.entry.nr;
  return info.op;
}
const uint64_t kPwrite64 = 181, kUtimensat = 320, kUtimensatTime64 = 412;

void let_go(int thread, bool stopped) {
  int status = 0;
  if (!stopped && (ptrace(PTRACE_INTERRUPT, thread, 0, 0) != 0 ||
                   stop_of(thread, thread, &status, 5000) != 1)) {
    return;
  }
  ptrace(PTRACE_DETACH, thread, 0, 0);
}

void ctrl_c_while_growing(int, int pid, void* context) {
  auto& c = *static_cast<CtrlCWhileGrowing*>(context);
  struct stat st = {};
  while (!process_ended(pid) && (stat(c.path.c_str(), &st) != 0 || st.st_size <= c.old_size)) {
  }
  if (ptrace(PTRACE_SEIZE, pid, 0, PTRACE_O_TRACECLONE | PTRACE_O_TRACESYSGOOD) != 0) {
    kill(pid, SIGKILL);
    return;
  }
  c.traced = true;
  int main_status = 0;
  if (ptrace(PTRACE_INTERRUPT, pid, 0, 0) != 0 || stop_of(pid, pid, &main_status, 10000) != 1) {
    return;
  }
  c.timed = stat(c.path.c_str(), &st) == 0 && st.st_size > c.old_size && st.st_size < c.new_size;
  kill(pid, SIGINT);
  // The main thread runs until it starts the handler's thread.
  int handler = 0;
  int handler_status = 0;
  while (handler == 0) {
    resume(pid, main_status);
    if (stop_of(pid, pid, &main_status, 10000) != 1) return;
    if ((main_status >> 16) != PTRACE_EVENT_CLONE) continue;
    unsigned long thread = 0;
    ptrace(PTRACE_GETEVENTMSG, pid, 0, &thread);
    handler = static_cast<int>(thread);
    if (stop_of(pid, handler, &handler_status, 10000) != 1) return;
  }
  // The handler runs until the file is cut back (by Wine's server, while the
  // handler waits for its answer) and it goes on to give the file its old
  // time; the main thread runs only while the handler waits.
  bool main_stopped = true;
  bool cut = false;
  uint64_t main_call = 0;
  uint64_t handler_call = 0;
  for (;;) {
    resume(handler, handler_status);
    int got = stop_of(pid, handler, &handler_status, 20);
    while (got == 0) {
      if (main_stopped) resume(pid, main_status);
      main_stopped = false;
      int main_got = stop_of(pid, pid, &main_status, 20);
      if (main_got < 0) return;
      main_stopped = main_got == 1;
      got = stop_of(pid, handler, &handler_status, 20);
    }
    if (got < 0) return;
    cut = cut || (stat(c.path.c_str(), &st) == 0 && st.st_size == c.old_size);
    if (cut && call_stop(handler, handler_status, &handler_call) == PTRACE_SYSCALL_INFO_ENTRY &&
        (handler_call == kUtimensat || handler_call == kUtimensatTime64)) {
      break;
    }
  }
  // Cut back: the main thread runs on until it writes, or waits.
  while (true) {
    if (main_stopped) resume(pid, main_status);
    int got = stop_of(pid, pid, &main_status, 500);
    if (got < 0) return;
    main_stopped = got == 1;
    if (!main_stopped || (call_stop(pid, main_status, &main_call) == PTRACE_SYSCALL_INFO_EXIT &&
                          main_call == kPwrite64)) {
      break;
    }
  }
  let_go(handler, true);
  let_go(pid, main_stopped);
}

TEST_F(WindowsFaults, CtrlCWhileAnInPlaceRewriteGrowsTheFile) {
  // A file with a second name is rewritten in place. Ctrl-C comes while the
  // part past the old end is written: the file is cut back to its old
  // bytes and its old time.
  std::vector<std::string> ids;
  const std::string table = short_rows_table(2000000, &ids);
  const std::string header = header_for(ids);
  ScratchFolder folder;
  write_file(folder / "t.txt", table);
  int timed_runs = 0;
  for (int round = 0; round < 3 && timed_runs == 0; ++round) {
    unlink((folder / "e.h").c_str());
    write_file(folder / "d.h", "OLD HEADER\n");
    ASSERT_EQ(link((folder / "d.h").c_str(), (folder / "e.h").c_str()), 0);
    const timeval earlier[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes((folder / "d.h").c_str(), earlier), 0);
    CtrlCWhileGrowing context = {folder / "d.h", 11, static_cast<off_t>(header.size()), false,
                                 false};
    RunOptions options = in_folder(folder.path);
    options.while_running = ctrl_c_while_growing;
    options.context = &context;
    RunResult result = run_tool({"t.txt", "d.h"}, options);
    if (!context.traced) GTEST_SKIP() << "cannot trace the tool here";
    // Stopped only once the rewrite was done: nothing to tell.
    if (!context.timed) continue;
    ++timed_runs;
    EXPECT_EQ(result.status, 0x3a);
    Files left = folder_contents(folder.path);
    EXPECT_TRUE(left == (Files{{"t.txt", table}, {"d.h", "OLD HEADER\n"}, {"e.h", "OLD HEADER\n"}}))
        << left.size() << " files, d.h " << left["d.h"].size() << " bytes";
    struct stat st = {};
    stat((folder / "d.h").c_str(), &st);
    EXPECT_EQ(st.st_mtime, 1000000000);
  }
  EXPECT_EQ(timed_runs, 1) << "never stopped while the file grew";
}

struct CtrlCWhileAPipeIsFull {
  int reader;
  bool ended = false;
};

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
