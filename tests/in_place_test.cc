// What a replaced file keeps (its other names, its ACL and extended
// attributes), and the in-place rewrite where a file cannot be replaced:
// under signals, beside another run, on a full disk, in folders that keep
// every name.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "fault_fixtures.h"
#include "process.h"
#include "table_model.h"
#include "test_files.h"

namespace {

struct timespec modified_at(const std::string& path) {
  struct stat st = {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

// --- Signals while a file is rewritten in place

TEST_F(FaultsAsAnotherUser, SignalsDuringAnInPlaceRewrite) {
  // The user may write the files but not make one in the folder, so the
  // header is written in place. The header is longer than the table, so
  // that the table as its own destination grows too.
  std::vector<std::string> ids;
  const std::string table = short_rows_table(2000000, &ids);
  const std::string header = header_for(ids);
  const std::string old_header = "OLD HEADER\n";
  for (const char* destination : {"d.h", "t.txt"}) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(std::string(destination) + ", " + strsignal(sig));
      make("t.txt", table, kNobody, kNobody, 0644);
      make("d.h", old_header, kNobody, kNobody, 0644);
      const std::string& old = destination == std::string("d.h") ? old_header : table;
      struct timespec before = modified_at(folder / destination);
      usleep(20000);
      KillWhenGrown context = {folder / destination, static_cast<off_t>(old.size()), sig};
      RunOptions options = nobody();
      options.while_running = kill_when_grown;
      options.context = &context;
      RunResult result = run_tool({"t.txt", destination}, options);
      std::string now = read_file(folder / destination);
      // The old file, or the header whole: a signal that comes while the
      // old bytes are overwritten waits until they are.
      EXPECT_TRUE(now == old || now == header) << now.size() << " bytes";
      if (now == old) {
        EXPECT_EQ(result.signal, sig);
        // Its old time too: a newer one would make a build take the old
        // bytes for the new header.
        struct timespec after = modified_at(folder / destination);
        EXPECT_TRUE(after.tv_sec == before.tv_sec && after.tv_nsec == before.tv_nsec);
      }
    }
  }
}

// A header larger than its old file, which is long enough that the tool
// spends a while overwriting its old bytes; the file has a second name, so
// it is rewritten in place. The signal comes once the file has its new size,
// that is while the old bytes are overwritten: it waits until they are.
void signal_while_old_bytes_are_overwritten(const std::vector<int>& signals) {
  ScratchFolder folder;
  std::vector<std::string> ids;
  std::string table;
  for (int i = 0; i < 2000000; ++i) {
    ids.push_back("S" + std::to_string(i));
    table += ids.back() + "\r\n";
  }
  const std::string header = header_for(ids);
  const std::string old(header.size() - (4u << 20), 'x');
  write_file(folder / "t.txt", table);
  for (int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    unlink((folder / "e.h").c_str());
    write_file(folder / "d.h", old);
    ASSERT_EQ(link((folder / "d.h").c_str(), (folder / "e.h").c_str()), 0);
    KillWhenGrown context = {folder / "d.h", static_cast<off_t>(header.size() - 1), sig};
    RunOptions options = in_folder(folder.path);
    options.while_running = kill_when_grown;
    options.context = &context;
    RunResult result = run_tool({"t.txt", "d.h"}, options);
    std::string now = read_file(folder / "d.h");
    EXPECT_TRUE(now == header || now == old) << now.size() << " bytes";
    EXPECT_TRUE(read_file(folder / "e.h") == now);
    // Died of the signal once the header was whole, or ended before it came.
    EXPECT_TRUE(result.signal == sig || (result.status == 0 && result.out == kOk))
        << result.status << " " << result.out;
  }
}

TEST_F(Faults, SignalsWhileTheOldBytesAreOverwritten) {
  signal_while_old_bytes_are_overwritten({SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM});
}

// Sent by another program (kill -SEGV), a fault signal is a signal like any
// other: it waits until the old bytes are overwritten, and a SIGBUS is no
// fault in the mapped table.
TEST_F(Faults, FaultSignalsSentWhileTheOldBytesAreOverwritten) {
  if (sanitized()) GTEST_SKIP() << "the sanitizers take these signals for their own";
  signal_while_old_bytes_are_overwritten({SIGSEGV, SIGBUS, SIGILL, SIGFPE});
}

// --- Runs that rewrite one file at once

TEST_F(FaultsAsAnotherUser, InPlaceRewritesOfOneFileTakeTurns) {
  std::string tables[2];
  std::string headers[2];
  for (int t = 0; t < 2; ++t) {
    std::vector<std::string> ids;
    // Long enough that the two rewrites overlap.
    for (int i = 0; i < 1500000; ++i) {
      ids.push_back(std::string(t == 0 ? "FIRST_" : "SECOND_") + std::to_string(i));
      tables[t] += ids.back() + "\r\n";
    }
    headers[t] = header_for(ids);
    make(t == 0 ? "a.txt" : "b.txt", tables[t], kNobody, kNobody, 0644);
  }
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    make("d.h", "old", kNobody, kNobody, 0644);
    RunResult results[2];
    std::thread second([&] { results[1] = run_tool({"b.txt", "d.h"}, nobody()); });
    results[0] = run_tool({"a.txt", "d.h"}, nobody());
    second.join();
    EXPECT_EQ(results[0].out, kOk);
    EXPECT_EQ(results[1].out, kOk);
    std::string now = read_file(folder / "d.h");
    EXPECT_TRUE(now == headers[0] || now == headers[1]) << now.size() << " bytes";
  }
}

// Holds an advisory lock on the file until a while into the run, and notes
// what the file held when it let go.
struct LockHeld {
  std::string path;
  int fd;
  std::string seen;
};

void let_go_of_the_lock(int, int, void* context) {
  auto* held = static_cast<LockHeld*>(context);
  usleep(300000);
  held->seen = read_file(held->path);
  close(held->fd);
}

TEST_F(Faults, InPlaceRewriteWaitsForTheLock) {
  // Another program holds the lock that runs rewriting a file take turns
  // with: the file is left alone until the lock is let go.
  ScratchFolder folder;
  write_file(folder / "t.txt", kTable);
  write_file(folder / "d.h", "old");
  ASSERT_EQ(link((folder / "d.h").c_str(), (folder / "e.h").c_str()), 0);
  LockHeld held = {folder / "d.h", open((folder / "d.h").c_str(), O_RDONLY | O_CLOEXEC), ""};
  ASSERT_GE(held.fd, 0);
  ASSERT_EQ(flock(held.fd, LOCK_EX), 0);
  RunOptions options = in_folder(folder.path);
  options.while_running = let_go_of_the_lock;
  options.context = &held;
  RunResult result = run_tool({"t.txt", "d.h"}, options);
  EXPECT_EQ(held.seen, "old");
  EXPECT_EQ(result.out, kOk);
  EXPECT_EQ(folder_contents(folder.path),
            (Files{{"t.txt", kTable}, {"d.h", kHeader}, {"e.h", kHeader}}));
}

// Holds the lock until the run ends, or a minute at most.
void hold_the_lock_until_the_end(int, int pid, void* context) {
  for (int wait = 0; wait < 600 && !process_ended(pid); ++wait) usleep(100000);
  close(static_cast<LockHeld*>(context)->fd);
}

TEST_F(Faults, InPlaceRewriteGivesUpOnALockHeldForGood) {
  // A reader's shared lock (flock -s d.h sleep 600): the run stops waiting
  // after a few seconds, fails, and leaves the file as it was. A shared lock
  // of the run's own would be granted at once, so this also shows that the
  // run's lock is exclusive.
  ScratchFolder folder;
  write_file(folder / "t.txt", kTable);
  write_file(folder / "d.h", "old");
  ASSERT_EQ(link((folder / "d.h").c_str(), (folder / "e.h").c_str()), 0);
  LockHeld held = {folder / "d.h", open((folder / "d.h").c_str(), O_RDONLY | O_CLOEXEC), ""};
  ASSERT_GE(held.fd, 0);
  ASSERT_EQ(flock(held.fd, LOCK_SH), 0);
  RunOptions options = in_folder(folder.path);
  options.while_running = hold_the_lock_until_the_end;
  options.context = &held;
  RunResult result = run_tool({"t.txt", "d.h"}, options);
  EXPECT_EQ(result.out, "File writing problem d.h\r\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(folder_contents(folder.path),
            (Files{{"t.txt", kTable}, {"d.h", "old"}, {"e.h", "old"}}));
}

// --- What a replaced file carries

// An ACL as Linux stores it in system.posix_acl_access and
// system.posix_acl_default: a version, then (tag, permissions, id) entries.
struct AclEntry {
  uint16_t tag;
  uint16_t permissions;
  uint32_t id;
};

std::string acl_value(const std::vector<AclEntry>& entries) {
  std::string value;
  auto put = [&value](uint32_t number, int bytes) {
    for (int i = 0; i < bytes; ++i) value += static_cast<char>((number >> (8 * i)) & 0xff);
  };
  put(2, 4);
  for (const AclEntry& entry : entries) {
    put(entry.tag, 2);
    put(entry.permissions, 2);
    put(entry.id, 4);
  }
  return value;
}

const uint16_t kUserObject = 0x01, kUser = 0x02, kGroupObject = 0x04, kMask = 0x10, kOther = 0x20;
const uint32_t kNoId = 0xffffffff;
const char kAccessAcl[] = "system.posix_acl_access";
const char kDefaultAcl[] = "system.posix_acl_default";

std::string attribute(const std::string& path, const char* name) {
  char value[4096];
  ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? kMissing : std::string(value, static_cast<size_t>(n));
}

bool set_attribute(const std::string& path, const char* name, const std::string& value) {
  return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

TEST_F(Faults, AclAndExtendedAttributesAreKept) {
  // A user the group bits say nothing of keeps the access the ACL gives.
  const std::string acl = acl_value({{kUserObject, 6, kNoId},
                                     {kUser, 6, 4242},
                                     {kGroupObject, 4, kNoId},
                                     {kMask, 6, kNoId},
                                     {kOther, 4, kNoId}});
  ScratchFolder folder;
  write_file(folder / "t.txt", kTable);
  write_file(folder / "d.h", "old");
  if (!set_attribute(folder / "d.h", kAccessAcl, acl) ||
      !set_attribute(folder / "d.h", "user.origin", "tables")) {
    GTEST_SKIP() << "no ACLs or extended attributes here: " << strerror(errno);
  }
  mode_t mode = mode_of(folder / "d.h");
  RunResult result = run_tool({"t.txt", "d.h"}, in_folder(folder.path));
  EXPECT_EQ(result.out, kOk);
  EXPECT_EQ(read_file(folder / "d.h"), kHeader);
  EXPECT_EQ(attribute(folder / "d.h", kAccessAcl), acl);
  EXPECT_EQ(attribute(folder / "d.h", "user.origin"), "tables");
  EXPECT_EQ(mode_of(folder / "d.h"), mode);
}

TEST_F(Faults, FolderDefaultAclDoesNotWidenAReplacedFile) {
  // A new file in the folder would get this ACL; the file it replaces had
  // none, and its replacement has none either.
  const std::string open_to_4242 = acl_value({{kUserObject, 7, kNoId},
                                              {kUser, 7, 4242},
                                              {kGroupObject, 5, kNoId},
                                              {kMask, 7, kNoId},
                                              {kOther, 5, kNoId}});
  ScratchFolder folder;
  write_file(folder / "t.txt", kTable);
  write_file(folder / "d.h", "old");
  ASSERT_EQ(chmod((folder / "d.h").c_str(), 0640), 0);
  if (!set_attribute(folder.path, kDefaultAcl, open_to_4242)) {
    GTEST_SKIP() << "no ACLs here: " << strerror(errno);
  }
  RunResult result = run_tool({"t.txt", "d.h"}, in_folder(folder.path));
  EXPECT_EQ(result.out, kOk);
  EXPECT_EQ(read_file(folder / "d.h"), kHeader);
  EXPECT_EQ(attribute(folder / "d.h", kAccessAcl), kMissing);
  EXPECT_EQ(mode_of(folder / "d.h"), 0640u);
}

// --- Files the caller may not write

TEST_F(FaultsAsAnotherUser, FileTheUserMayNotWriteIsRefused) {
  // Refused as an open for writing, or a shell's redirect, refuses it,
  // though the folder would take a replacement: its mode, or an ACL entry
  // for the user. Root writes it, as the system lets root.
  ASSERT_EQ(chmod(folder.path.c_str(), 0777), 0);
  const std::string read_only_acl = acl_value({{kUserObject, 6, kNoId},
                                               {kUser, 4, kNobody},
                                               {kGroupObject, 6, kNoId},
                                               {kMask, 6, kNoId},
                                               {kOther, 6, kNoId}});
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool acl;
    bool as_root;
  };
  for (Case c : {Case{"own file, mode 0444", kNobody, 0444, false, false},
                 Case{"root's file, mode 0644", 0, 0644, false, false},
                 Case{"an ACL entry that only reads", 0, 0666, true, false},
                 Case{"root, mode 0444", kNobody, 0444, false, true}}) {
    SCOPED_TRACE(c.name);
    make("t.txt", kTable, kNobody, kNobody, 0644);
    make("d.h", "old", c.owner, c.owner, c.mode);
    if (c.acl && !set_attribute(folder / "d.h", kAccessAcl, read_only_acl)) {
      continue;
    }
    RunOptions options = c.as_root ? in_folder(folder.path) : nobody();
    RunResult result = run_tool({"t.txt", "d.h"}, options);
    EXPECT_EQ(result.out, c.as_root ? kOk : "File writing problem d.h\r\n");
    EXPECT_EQ(result.status, c.as_root ? 0 : 1);
    EXPECT_EQ(folder_contents(folder.path),
              (Files{{"t.txt", kTable}, {"d.h", c.as_root ? kHeader : "old"}}));
    EXPECT_EQ(mode_of(folder / "d.h"), c.mode);
    unlink((folder / "d.h").c_str());
  }
}

TEST_F(FaultsAsAnotherUser, AttributeTheUserCannotGiveIsKept) {
  // Root gave the user's header a security attribute, which the user can
  // read but not give to a new file: the header is rewritten in place.
  ASSERT_EQ(chmod(folder.path.c_str(), 0777), 0);
  make("t.txt", kTable, kNobody, kNobody, 0644);
  make("d.h", "old", kNobody, kNobody, 0644);
  if (!set_attribute(folder / "d.h", "security.tambril", "label")) {
    GTEST_SKIP() << "no security attributes here: " << strerror(errno);
  }
  ino_t inode = inode_of(folder / "d.h");
  RunResult result = run_tool({"t.txt", "d.h"}, nobody());
  EXPECT_EQ(result.out, kOk);
  EXPECT_EQ(folder_contents(folder.path), (Files{{"t.txt", kTable}, {"d.h", kHeader}}));
  EXPECT_EQ(attribute(folder / "d.h", "security.tambril"), "label");
  EXPECT_EQ(inode_of(folder / "d.h"), inode);
}

TEST_F(FaultsAsAnotherUser, HeadersOfAnotherUser) {
  // The user's own files in a folder it may write, even one it may not list:
  // a new header is made and an old one replaced by a new file (another
  // inode) with its mode, with or without /proc, and nothing is left.
  mode_t mask = umask(0);
  umask(mask);
  for (mode_t folder_mode : {mode_t{0777}, mode_t{0333}}) {
    for (bool proc : {true, false}) {
      // The sanitizers need /proc.
      if (!proc && (!can_use_private_mounts() || sanitized())) continue;
      SCOPED_TRACE(std::to_string(folder_mode) + (proc ? "" : ", without /proc"));
      ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);
      unlink((folder / "n.h").c_str());
      make("t.txt", kTable, kNobody, kNobody, 0644);
      make("d.h", "old", kNobody, kNobody, 0640);
      ino_t inode = inode_of(folder / "d.h");
      ASSERT_EQ(chmod(folder.path.c_str(), folder_mode), 0);
      for (const char* name : {"d.h", "n.h"}) {
        std::vector<std::string> command = as_nobody(tool_command({"t.txt", name}));
        RunResult result =
            run_process(proc ? command : without_proc(command), in_folder(folder.path));
        EXPECT_EQ(result.out, kOk) << name;
        EXPECT_EQ(result.status, 0) << name;
      }
      ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);
      EXPECT_EQ(folder_contents(folder.path),
                (Files{{"t.txt", kTable}, {"d.h", kHeader}, {"n.h", kHeader}}));
      EXPECT_NE(inode_of(folder / "d.h"), inode);
      EXPECT_EQ(owner_of(folder / "d.h"), kNobody);
      EXPECT_EQ(mode_of(folder / "d.h"), 0640u);
      EXPECT_EQ(owner_of(folder / "n.h"), kNobody);
      EXPECT_EQ(mode_of(folder / "n.h"), 0666u & ~mask);
    }
  }
}

TEST_F(Faults, HardLinkedDestinationKeepsItsOtherNames) {
  // Shorter than the header, and longer by one byte or by many: a longer
  // file is cut at the header's end.
  for (const std::string& old : {std::string("old"), kHeader + "x", std::string(10000, 'x')}) {
    SCOPED_TRACE(std::to_string(old.size()) + " old bytes");
    ScratchFolder folder;
    write_file(folder / "t.txt", kTable);
    write_file(folder / "d.h", old);
    ASSERT_EQ(link((folder / "d.h").c_str(), (folder / "e.h").c_str()), 0);
    ino_t inode = inode_of(folder / "d.h");
    RunResult result = run_tool({"t.txt", "d.h"}, in_folder(folder.path));
    EXPECT_EQ(result.out, kOk);
    EXPECT_EQ(folder_contents(folder.path),
              (Files{{"t.txt", kTable}, {"d.h", kHeader}, {"e.h", kHeader}}));
    EXPECT_EQ(inode_of(folder / "d.h"), inode);
  }
}

// --- Folders that keep every name

// Sets or clears the append-only flag of a folder (chattr +a); false where
// the file system has no such flag.
bool set_append_only(const std::string& folder, bool on) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

TEST_F(Faults, AppendOnlyFolder) {
  // Names can be made there but never removed or renamed away: a new header
  // is made under its own name at once, an old one rewritten in place, and
  // no temporary name is left that nobody could remove.
  // Without /proc no unnamed file can be named, and the new header is made
  // under its own name at once.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set the flag";
  for (bool proc : {true, false}) {
    // The sanitizers need /proc.
    if (!proc && (!can_use_private_mounts() || sanitized())) continue;
    SCOPED_TRACE(proc ? "with /proc" : "without /proc");
    ScratchFolder folder;
    write_file(folder / "t.txt", kTable);
    write_file(folder / "d.h", "old");
    if (!set_append_only(folder.path, true)) GTEST_SKIP() << "no append-only folders here";
    RunResult results[2];
    for (int i = 0; i < 2; ++i) {
      std::vector<std::string> command = tool_command({"t.txt", i == 0 ? "d.h" : "n.h"});
      results[i] = run_process(proc ? command : without_proc(command), in_folder(folder.path));
    }
    Files left = folder_contents(folder.path);
    ASSERT_TRUE(set_append_only(folder.path, false));
    EXPECT_EQ(results[0].out, kOk);
    EXPECT_EQ(results[1].out, kOk);
    EXPECT_EQ(left, (Files{{"t.txt", kTable}, {"d.h", kHeader}, {"n.h", kHeader}}));
  }
}

// Without /proc a new header in an append-only folder still comes from an
// unnamed file (root may name one without /proc), so a failed run leaves
// nothing that a build would take as up to date.
TEST_F(Faults, AppendOnlyFolderWithoutProcLeavesNothingOnFailure) {
  if (!can_use_private_mounts()) GTEST_SKIP() << "needs root and mount namespaces";
  if (sanitized()) GTEST_SKIP() << "the sanitizers need /proc";
  ScratchFolder folder;
  const std::string table = numbered_table(3000);
  write_file(folder / "t.txt", table);
  if (!set_append_only(folder.path, true)) GTEST_SKIP() << "no append-only folders here";
  RunOptions limited = in_folder(folder.path);
  limited.file_size_limit = 8192;
  RunResult result = run_process(without_proc(tool_command({"t.txt", "n.h"})), limited);
  Files left = folder_contents(folder.path);
  ASSERT_TRUE(set_append_only(folder.path, false));
  EXPECT_EQ(result.out, "File writing problem n.h\r\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(left == (Files{{"t.txt", table}})) << "n.h: " << left["n.h"].size() << " bytes";
}

TEST_F(FaultsAsAnotherUser, WithoutProcAnotherUserNamesTheTemporaryFileAtOnce) {
  // An unnamed file gets its name through /proc or with root's privilege:
  // a user without either names the temporary file from the start, and the
  // header is made, or the old file replaced, all the same.
  if (!can_use_private_mounts()) GTEST_SKIP() << "needs root and mount namespaces";
  if (sanitized()) GTEST_SKIP() << "the sanitizers need /proc";
  ASSERT_EQ(chown(folder.path.c_str(), kNobody, kNobody), 0);
  make("t.txt", kTable, kNobody, kNobody, 0644);
  make("old.h", "old", kNobody, kNobody, 0644);
  ino_t old_inode = inode_of(folder / "old.h");
  for (const char* name : {"new.h", "old.h"}) {
    SCOPED_TRACE(name);
    RunResult result =
        run_process(without_proc(as_nobody(tool_command({"t.txt", name}))), in_folder(folder.path));
    EXPECT_EQ(result.out, kOk);
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_EQ(folder_contents(folder.path),
            (Files{{"t.txt", kTable}, {"new.h", kHeader}, {"old.h", kHeader}}));
  EXPECT_NE(inode_of(folder / "old.h"), old_inode) << "rewritten in place, not replaced";
  EXPECT_EQ(owner_of(folder / "new.h"), kNobody);
}

TEST_F(Faults, NewDestinationWithTheLongestPath) {
  // A relative path just short of the system's limit: a temporary name
  // longer than the header's own would not fit.
  ScratchFolder folder;
  write_file(folder / "t.txt", kTable);
  // Folders as deep as leave room for a three-byte name, which a temporary
  // name beside it (longer) would not have.
  std::vector<std::string> levels(16, std::string(250, 'd'));
  levels.push_back(std::string(58, 'e'));
  std::string relative;
  std::vector<int> folders = {open(folder.path.c_str(), O_RDONLY | O_DIRECTORY)};
  for (const std::string& level : levels) {
    ASSERT_EQ(mkdirat(folders.back(), level.c_str(), 0755), 0);
    folders.push_back(openat(folders.back(), level.c_str(), O_RDONLY | O_DIRECTORY));
    relative += level + "/";
  }
  const std::string name = "d.h";
  relative += name;
  ASSERT_EQ(relative.size(), 4078u);
  RunResult result = run_tool({"t.txt", relative}, in_folder(folder.path));
  EXPECT_EQ(result.out, kOk);
  EXPECT_EQ(result.status, 0);
  // Brought up to where it can be read and the folders removed.
  EXPECT_EQ(renameat(folders.back(), name.c_str(), folders.front(), "out.h"), 0);
  for (size_t i = folders.size() - 1; i > 0; --i) {
    close(folders[i]);
    unlinkat(folders[i - 1], levels[i - 1].c_str(), AT_REMOVEDIR);
  }
  close(folders.front());
  EXPECT_EQ(folder_contents(folder.path), (Files{{"t.txt", kTable}, {"out.h", kHeader}}));
}

// --- Renames the kernel refuses, disks that fill

TEST_F(Faults, RefusedRenameIsWrittenInPlace) {
  // A file mounted over the destination cannot be renamed over (EBUSY);
  // the file behind the mount gets the header.
  if (!can_use_private_mounts()) GTEST_SKIP() << "needs root and mount namespaces";
  ScratchFolder folder;
  write_file(folder / "t.txt", kTable);
  write_file(folder / "d.h", "old");
  write_file(folder / "mounted.h", "mounted");
  std::vector<std::string> command =
      with_private_mounts("mount --bind mounted.h d.h", tool_command({"t.txt", "d.h"}));
  RunResult result = run_process(command, in_folder(folder.path));
  EXPECT_EQ(result.out, kOk);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(folder_contents(folder.path),
            (Files{{"t.txt", kTable}, {"d.h", "old"}, {"mounted.h", kHeader}}));
}

TEST_F(Faults, InPlaceOverwritePastAFileSizeLimit) {
  // A file rewritten in place (it has a second name, or its folder keeps
  // every name), with a header shorter than the old file but longer than
  // the file-size limit: the overwrite would stop at the limit. The old file
  // is left as it was, its time too, so that a build does not take it as
  // made.
  const int kRows = 150000;
  std::string long_rows;
  for (const std::string& id : numbered_ids(kRows)) {
    long_rows += id + "\t" + std::string(40, 't') + "\r\n";
  }
  const std::string old_header(6u << 20, 'x');
  struct Case {
    const char* destination;
    const std::string* old;
    const char* second_name;  // null: in a folder that keeps every name
  };
  for (const Case& c : {Case{"d.h", &old_header, "e.h"}, Case{"t.txt", &long_rows, "u.txt"},
                        Case{"t.txt", &long_rows, nullptr}}) {
    SCOPED_TRACE(std::string(c.destination) + (c.second_name ? "" : ", append-only folder"));
    ScratchFolder folder;
    write_file(folder / "t.txt", long_rows);
    write_file(folder / "d.h", old_header);
    if (c.second_name) {
      ASSERT_EQ(link((folder / c.destination).c_str(), (folder / c.second_name).c_str()), 0);
    } else if (geteuid() != 0 || !set_append_only(folder.path, true)) {
      continue;
    }
    struct timespec before = modified_at(folder / c.destination);
    usleep(20000);
    RunOptions limited = in_folder(folder.path);
    limited.file_size_limit = 2 << 20;
    RunResult result = run_tool({"t.txt", c.destination}, limited);
    if (!c.second_name) {
      ASSERT_TRUE(set_append_only(folder.path, false));
    }
    EXPECT_EQ(result.out, "File writing problem " + std::string(c.destination) + "\r\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(read_file(folder / c.destination) == *c.old);
    if (c.second_name) {
      EXPECT_TRUE(read_file(folder / c.second_name) == *c.old);
    }
    struct timespec after = modified_at(folder / c.destination);
    EXPECT_TRUE(after.tv_sec == before.tv_sec && after.tv_nsec == before.tv_nsec);
  }
}

TEST_F(Faults, InPlaceRewriteOnAFullDisk) {
  // A small file system, a file with a second name (so it is rewritten in
  // place) and a header that does not fit: the part past the old end is
  // written first, fails, and the file is cut back, its old bytes untouched.
  if (!can_use_private_mounts()) GTEST_SKIP() << "needs root and mount namespaces";
  ScratchFolder tables, disk;
  write_file(tables / "t.txt", numbered_table(20000));
  const std::string script =
      "mount -t tmpfs -o size=256k none \"$1\" && cd \"$1\" && printf 'old header' > d.h && "
      "ln d.h e.h && \"$0\" \"$2\" d.h; echo \"[$?]\"; cat d.h; echo; ls -A";
  std::vector<std::string> command = {"unshare", "--mount",           "sh",      "-c",
                                      script,    tool_command({})[0], disk.path, tables / "t.txt"};
  RunResult result = run_process(command, in_folder(tables.path));
  EXPECT_EQ(result.out, "File writing problem d.h\r\n[1]\nold header\nd.h\ne.h\n");
}

}  // namespace
