// Runs the built tool as a separate process and captures what it prints.
#ifndef TAMBRIL_TESTS_PROCESS_H_
#define TAMBRIL_TESTS_PROCESS_H_

#include <string>
#include <vector>

struct RunOptions {
  std::string folder;              // working folder of the child; empty: the current one
  long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes
  bool feed_stdin = false;         // standard input is a pipe carrying stdin_data
  std::string stdin_data;          // otherwise it is /dev/null
  std::string stdout_path;         // standard output goes to this file instead of out
  long long open_file_limit = -1;  // RLIMIT_NOFILE
  long long memory_limit = -1;     // RLIMIT_AS in bytes
  bool close_stdin = false;        // start the child with descriptor 0 closed
  bool close_stdout = false;       // ... 1 closed
  bool close_stderr = false;       // ... 2 closed
  bool as_nobody = false;          // run as user and group 65534, through setpriv
  // Called once the child runs, before its output is read: given the read
  // end of its standard output and its process id, to act while the child
  // waits on it.
  void (*while_running)(int stdout_fd, int pid, void* context) = nullptr;
  void* context = nullptr;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
};

// The tool under test: the one built beside the tests unless the test
// program was told otherwise (--tool=, --launcher=, --platform=windows);
// an empty exe keeps the built one.
void set_tool_under_test(const std::string& exe, const std::string& launcher, bool windows);

// Where the helper programs of the tool's own build are (hold_open.exe for
// Windows); empty when not given.
void set_helper_folder(const std::string& folder);
const std::string& helper_folder();

// The command that runs the tool under test with these arguments, through
// its launcher (say, "wine") if it has one.
std::vector<std::string> tool_command(const std::vector<std::string>& args);

// True when the tool under test is the Windows build.
bool testing_windows();

RunResult run_process(const std::vector<std::string>& command, const RunOptions& options = {});

// The command, run as user and group 65534 with no other groups.
std::vector<std::string> as_nobody(const std::vector<std::string>& command);

inline RunResult run_tool(const std::vector<std::string>& args, const RunOptions& options = {}) {
  std::vector<std::string> command = tool_command(args);
  return run_process(options.as_nobody ? as_nobody(command) : command, options);
}

#endif  // TAMBRIL_TESTS_PROCESS_H_
