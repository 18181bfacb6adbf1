// Signals: a run cut short by one leaves the old file and nothing else and
// ends as the signal would have ended it; a signal ignored at the start
// stays ignored; a run with nothing to undo catches none.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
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

// For RunOptions::while_running: the signals the tool catches (SigCgt in
// /proc/PID/status) once it is held up writing its listing.
void caught_signals_when_stalled(int stdout_fd, int pid, void* caught) {
  wait_for_stalled_output(stdout_fd);
  std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("SigCgt:\t");
  *static_cast<std::string*>(caught) =
      at == std::string::npos ? "none found" : status.substr(at + 8, 16);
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

// For RunOptions::while_running: once the tool is held up writing its
// listing, notes the signals it catches, then sends one.
struct CaughtThenSignal {
  std::string caught;
  int signal;
};

void note_caught_then_signal(int stdout_fd, int pid, void* context) {
  auto* c = static_cast<CaughtThenSignal*>(context);
  caught_signals_when_stalled(stdout_fd, pid, &c->caught);
  kill(pid, c->signal);
}

TEST_F(Faults, SignalIgnoredAtStartStaysIgnored) {
  // As under nohup: SIGHUP, ignored by whoever started the tool, does not
  // end it, though its handlers are in place. Another user without /proc
  // makes a named temporary file, which a signal must remove, so the run
  // catches every other signal that would end it.
  if (!can_use_private_mounts()) GTEST_SKIP() << "needs root and mount namespaces";
  if (sanitized()) GTEST_SKIP() << "the sanitizers need /proc";
  ScratchFolder folder;
  const std::string table = numbered_table(200000);
  write_file(folder / "t.txt", table);
  write_file(folder / "d.h", "old");
  for (const std::string& path : {folder.path, folder / "t.txt", folder / "d.h"}) {
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);
  CaughtThenSignal context = {"", SIGHUP};
  RunOptions options = in_folder(folder.path);
  options.while_running = note_caught_then_signal;
  options.context = &context;
  RunResult result =
      run_process(with_private_mounts("mount -t tmpfs none /proc && trap '' HUP",
                                      as_nobody(tool_command({"t.txt", "d.h", "/verbose"}))),
                  options);
  const unsigned long long caught = strtoull(context.caught.c_str(), nullptr, 16);
  EXPECT_NE(caught & (1ULL << (SIGTERM - 1)), 0u)
      << "no handlers in place: SigCgt " << context.caught;
  EXPECT_EQ(caught & (1ULL << (SIGHUP - 1)), 0u) << "SigCgt " << context.caught;
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(folder_contents(folder.path) ==
              (Files{{"t.txt", table}, {"d.h", header_for(numbered_ids(200000))}}));
}

TEST_F(Faults, NewFileMadeAtOnceIsRemovedOnASignal) {
  // Where no temporary file can be made, a new header is made under its
  // own name and written as it comes; a signal removes it again. Another
  // program that makes the name first keeps its file.
#if defined(TAMBRIL_SYSCALL_SHIM)
  if (sanitized()) GTEST_SKIP() << "the sanitizers must be the first library loaded";
  const std::string table = numbered_table(200000);
  {
    ScratchFolder folder;
    write_file(folder / "t.txt", table);
    RunResult result = run_process(
        shimmed_tool_command({"t.txt", "d.h"}, {"TAMBRIL_TEST_NO_TEMP=1"}), in_folder(folder.path));
    EXPECT_EQ(result.out, kOk);
    EXPECT_TRUE(folder_contents(folder.path) ==
                (Files{{"t.txt", table}, {"d.h", header_for(numbered_ids(200000))}}));
  }
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    ScratchFolder folder;
    write_file(folder / "t.txt", table);
    SignalWhenStalled context = {sig};
    RunOptions options = in_folder(folder.path);
    options.while_running = signal_when_stalled;
    options.context = &context;
    RunResult result = run_process(
        shimmed_tool_command({"t.txt", "d.h", "/verbose"}, {"TAMBRIL_TEST_NO_TEMP=1"}), options);
    EXPECT_EQ(result.signal, sig);
    EXPECT_TRUE(folder_contents(folder.path) == (Files{{"t.txt", table}}));
  }
  ScratchFolder folder;
  write_file(folder / "t.txt", table);
  write_file(folder / "theirs", "theirs");
  RunResult result = run_process(
      shimmed_tool_command(
          {"t.txt", "d.h"},
          {"TAMBRIL_TEST_NO_TEMP=1", "TAMBRIL_TEST_SWAP_AT_CREATE=d.h:" + (folder / "theirs")}),
      in_folder(folder.path));
  EXPECT_EQ(result.out, "File writing problem d.h\r\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(folder_contents(folder.path) == (Files{{"t.txt", table}, {"d.h", "theirs"}}));
#else
  GTEST_SKIP() << "needs LD_PRELOAD";
#endif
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

}  // namespace
