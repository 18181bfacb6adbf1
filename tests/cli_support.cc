/*
 * Prepares scratch folders, runs the tool in them and compares what is left, and supplies the
 * tables, command lines and mid-run interference that process tests need. check_case joins the
 * main steps: make_files, run_tool, then folder_contents against the starting files with the
 * listed changes applied. The helpers that act on a running tool poll its pipe or its file for a
 * bounded time first. Those that start it through a shell or Wine build on tool_command and end in
 * run_process.
 */
#include "cli_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

void make_files(const ScratchFolder& folder, const Files& files) {
  // The map is sorted, so a folder comes before the names inside it: "sub" precedes "sub/x".
  for (const auto& file : files) {
    if (file.second == "<folder>") {
      ASSERT_EQ(mkdir((folder / file.first).c_str(), 0755), 0);
    } else {
      write_file(folder / file.first, file.second);
    }
  }
}

void check_case(const CliCase& c, const RunOptions& base) {
  SCOPED_TRACE(c.name);
  ScratchFolder folder;
  make_files(folder, c.before);
  RunOptions options = base;
  options.folder = folder.path;
  RunResult result = run_tool(c.args, options);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, "");
  // Starting from the files before the run means that a file not named in changes must keep its
  // bytes, and an extra one fails the comparison.
  Files expected = c.before;
  for (const auto& change : c.changes) {
    if (change.second == kMissing) {
      expected.erase(change.first);
    } else {
      expected[change.first] = change.second;
    }
  }
  EXPECT_EQ(folder_contents(folder.path), expected);
}

RunOptions in_folder(const std::string& path) {
  RunOptions options;
  options.folder = path;
  return options;
}

std::vector<std::string> numbered_ids(int rows) {
  std::vector<std::string> ids;
  for (int i = 0; i < rows; ++i) ids.push_back("STRING_" + std::to_string(i));
  return ids;
}

int protection_level(const char* setting) {
  FILE* file = fopen(setting, "r");
  int value = 0;
  if (file) {
    if (fscanf(file, "%d", &value) != 1) value = 0;
    fclose(file);
  }
  return value;
}

std::string numbered_table(int rows) {
  std::string table;
  for (const std::string& id : numbered_ids(rows)) table += id + "\tsome text\r\n";
  return table;
}

std::string short_rows_table(int rows, std::vector<std::string>* ids) {
  std::string table;
  ids->clear();
  for (int i = 0; i < rows; ++i) {
    ids->push_back("S" + std::to_string(i));
    table += ids->back() + "\r\n";
  }
  return table;
}

static bool stat_of(const std::string& path, struct stat* st) {
  return stat(path.c_str(), st) == 0;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  // 07777 keeps the set-user-ID, set-group-ID and sticky bits beside the nine permission bits, and
  // drops the file type.
  return stat_of(path, &st) ? (st.st_mode & 07777) : 0;
}

uid_t owner_of(const std::string& path) {
  struct stat st;
  return stat_of(path, &st) ? st.st_uid : static_cast<uid_t>(-1);
}

gid_t group_of(const std::string& path) {
  struct stat st;
  return stat_of(path, &st) ? st.st_gid : static_cast<gid_t>(-1);
}

ino_t inode_of(const std::string& path) {
  struct stat st;
  return stat_of(path, &st) ? st.st_ino : 0;
}

void cut_table_when_stalled(int stdout_fd, int, void* table_cut) {
  wait_for_stalled_output(stdout_fd);
  const TableCut& cut = *static_cast<TableCut*>(table_cut);
  ASSERT_EQ(truncate(cut.path.c_str(), cut.size), 0);
}

void wait_for_stalled_output(int stdout_fd) {
  int queued = 0, before = -1;
  // Stalled means at least 32768 bytes queued and the same count in two readings 20 ms apart, so a
  // pipe still empty at startup does not qualify. The wait ends after 250 rounds, about five
  // seconds, either way.
  for (int wait = 0; wait < 5000 && (queued < 32768 || queued != before); wait += 20) {
    before = queued;
    usleep(20000);
    if (ioctl(stdout_fd, FIONREAD, &queued) != 0) break;
  }
}

void kill_when_grown(int, int pid, void* context) {
  const KillWhenGrown& c = *static_cast<KillWhenGrown*>(context);
  // Polls every 50 microseconds to catch the file while it is still being written. After 200000
  // rounds, at least ten seconds, the signal is sent even if nothing grew.
  for (int wait = 0; wait < 200000; ++wait) {
    struct stat st;
    if (stat(c.path.c_str(), &st) == 0 && st.st_size > c.old_size) break;
    usleep(50);
  }
  kill(pid, c.signal);
}

RunResult run_shell_with_tool(const std::string& script, const std::string& folder) {
  // The last "sh" fills $0, so the tool's command begins at $1 and "$@" holds the whole of it.
  std::vector<std::string> command = {"sh", "-c", script, "sh"};
  for (const std::string& word : tool_command({})) command.push_back(word);
  return run_process(command, in_folder(folder));
}

RunResult run_through_cmd(const std::string& arguments, const std::string& folder) {
  // Takes the second word of the command, the one after the launcher. Wine maps Z: to the root
  // folder, so /a/b.exe becomes Z:\a\b.exe.
  std::string exe = "Z:" + tool_command({})[1];
  for (char& c : exe) c = c == '/' ? '\\' : c;
  return run_process({"wine", "cmd", "/c", exe + " " + arguments}, in_folder(folder));
}

RunResult run_shell(const std::string& script, const std::string& folder,
                    const std::string& shell) {
  std::vector<std::string> command = {shell, "-c", script};
  command.push_back(tool_command({})[0]);
  return run_process(command, in_folder(folder));
}

std::vector<std::string> with_private_mounts(const std::string& setup,
                                             const std::vector<std::string>& command) {
  // The word after the script becomes $0, so the command's own name is there and its arguments are
  // in "$@". A failed setup stops at && and its status is what the caller sees.
  std::vector<std::string> wrapped = {"unshare", "--mount", "sh", "-c",
                                      setup + " && exec \"$0\" \"$@\""};
  wrapped.insert(wrapped.end(), command.begin(), command.end());
  return wrapped;
}

bool can_use_private_mounts() {
  // Probed once per process, with the same mount that without_proc gives the tests; without root
  // the probe is not run at all.
  static const bool can = geteuid() == 0 && run_process(without_proc({"true"})).status == 0;
  return can;
}

std::vector<std::string> without_proc(const std::vector<std::string>& command) {
  return with_private_mounts("mount -t tmpfs none /proc", command);
}
