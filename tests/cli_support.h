// Helpers for the tests that run the tool as a process: a folder of files
// before and after, numbered tables, and waiting for the tool to block.
#ifndef TAMBRIL_TESTS_CLI_SUPPORT_H_
#define TAMBRIL_TESTS_CLI_SUPPORT_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "test_files.h"

// Each name in a folder mapped to its bytes; see folder_contents().
typedef std::map<std::string, std::string> Files;

const char kMissing[] = "<missing>";

struct CliCase {
  const char* name;
  Files before;  // a value of "<folder>" makes a folder
  std::vector<std::string> args;
  std::string out;
  int status;
  Files changes;  // what differs afterwards; "<missing>" for a file that must not exist
};

void make_files(const ScratchFolder& folder, const Files& files);

// Runs the tool in a folder holding `before` and checks everything it left:
// standard output, exit status, nothing on standard error, and every file,
// which also shows that no temporary file was left behind.
void check_case(const CliCase& c, const RunOptions& base = {});

RunOptions in_folder(const std::string& path);

// STRING_0 to STRING_<rows - 1>, and a table with one row for each.
std::vector<std::string> numbered_ids(int rows);
std::string numbered_table(int rows);

// A table of short rows, S0 to S<rows - 1> alone, whose header is about
// twice its size; its identifiers go to ids.
std::string short_rows_table(int rows, std::vector<std::string>* ids);

// The permission bits, owner and group of a file (0 and -1 when missing).
mode_t mode_of(const std::string& path);
uid_t owner_of(const std::string& path);
gid_t group_of(const std::string& path);
ino_t inode_of(const std::string& path);

// Returns once the tool has filled the pipe of its standard output and
// stopped there (the queued output stops growing).
void wait_for_stalled_output(int stdout_fd);

// For RunOptions::while_running: once the tool is stalled part way through
// its table, cuts the table (context: a TableCut) to its new size.
struct TableCut {
  std::string path;
  off_t size;
};
void cut_table_when_stalled(int stdout_fd, int pid, void* table_cut);

// For RunOptions::while_running: the signal comes as soon as the file
// (context: a KillWhenGrown) has grown past its old end, that is while a
// rewrite in place is under way.
struct KillWhenGrown {
  std::string path;
  off_t old_size;
  int signal;
};
void kill_when_grown(int stdout_fd, int pid, void* context);

// Runs a shell script in folder, with the tool under test as "$0".
RunResult run_shell(const std::string& script, const std::string& folder,
                    const std::string& shell = "sh");

// The same, with the tool's whole command (its launcher too) as "$@".
RunResult run_shell_with_tool(const std::string& script, const std::string& folder);

// The Windows build run by Wine's cmd as "<tool> <arguments>", in folder, so
// that cmd's own redirections apply.
RunResult run_through_cmd(const std::string& arguments, const std::string& folder);

// The command in a mount namespace of its own, after setup (a shell command,
// say a mount) has run there. Needs root: see can_use_private_mounts().
std::vector<std::string> with_private_mounts(const std::string& setup,
                                             const std::vector<std::string>& command);
bool can_use_private_mounts();

// Without /proc an unnamed temporary file cannot be given a name, so the
// tool uses a named one from the start; a private mount hides /proc.
std::vector<std::string> without_proc(const std::vector<std::string>& command);

// Whether the running test is one of names: cases of the POSIX fixtures
// that need no POSIX user, signal or file system of their own, and so run
// against the Windows program under Wine too.
inline bool running_one_of(std::initializer_list<const char*> names) {
  const std::string running = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (const char* name : names) {
    if (running == name) return true;
  }
  return false;
}

// Whether the tests, and so the tool beside them, are built with the
// sanitizers, which need more address space, /proc and SIGSEGV of their own.
inline bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

// One of Linux's fs.protected_* settings (a path under /proc/sys/fs); 0
// where there is none.
int protection_level(const char* setting);

#if defined(TAMBRIL_SYSCALL_SHIM)
// The tool's command under tests/syscall_shim.c, with its settings
// ("TAMBRIL_TEST_...=..."). The sanitizers must be the first library
// loaded, so tests that use it skip under them.
inline std::vector<std::string> shimmed_tool_command(const std::vector<std::string>& args,
                                                     const std::vector<std::string>& settings) {
  std::vector<std::string> command = {"env", std::string("LD_PRELOAD=") + TAMBRIL_SYSCALL_SHIM};
  command.insert(command.end(), settings.begin(), settings.end());
  std::vector<std::string> tool = tool_command(args);
  command.insert(command.end(), tool.begin(), tool.end());
  return command;
}
#endif

#endif  // TAMBRIL_TESTS_CLI_SUPPORT_H_
