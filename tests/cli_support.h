// Helpers for the tests that run the tool as a process: a folder of files
// before and after, numbered tables, and waiting for the tool to block.
#ifndef TAMBRIL_TESTS_CLI_SUPPORT_H_
#define TAMBRIL_TESTS_CLI_SUPPORT_H_

#include <sys/types.h>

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

// The permission bits, owner and group of a file (0 and -1 when missing).
mode_t mode_of(const std::string& path);
uid_t owner_of(const std::string& path);
gid_t group_of(const std::string& path);
ino_t inode_of(const std::string& path);

// Returns once the tool has filled the pipe of its standard output and
// stopped there (the queued output stops growing).
void wait_for_stalled_output(int stdout_fd);

// For RunOptions::while_running: once the tool is stalled part way through
// its table, cuts the table (context: a std::string path) to 100 bytes.
void cut_table_when_stalled(int stdout_fd, int pid, void* table_path);

#endif  // TAMBRIL_TESTS_CLI_SUPPORT_H_
