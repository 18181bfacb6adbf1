// Other users and permissions: a file rewritten in place where its folder
// takes no new file, the owner, group and mode a replacement keeps, and
// links and files that others planted in a sticky folder. The tool runs as
// user 65534 where the case needs an ordinary user.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli_support.h"
#include "fault_fixtures.h"
#include "process.h"
#include "test_files.h"

namespace {

// --- Writing in place when no temporary file can be made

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
  // Root's own file, one of root's in another group, and another user's,
  // whose owner the new file must be given: that clears its set-id bits,
  // which come back.
  struct Case {
    uid_t owner;
    gid_t group;
    mode_t mode;
  };
  for (Case c : {Case{0, 0, 0640}, Case{0, kNobody, 0640}, Case{kNobody, kNobody, 0604},
                 Case{kNobody, kNobody, 06754}}) {
    SCOPED_TRACE(std::to_string(c.owner) + ":" + std::to_string(c.group) + " " +
                 std::to_string(c.mode));
    make("t.txt", kTable, 0, 0, 0644);
    make("d.h", "old", c.owner, c.group, c.mode);
    ino_t inode = inode_of(folder / "d.h");
    RunResult result = run_tool({"t.txt", "d.h"}, in_folder(folder.path));
    EXPECT_EQ(result.out, kOk);
    EXPECT_EQ(read_file(folder / "d.h"), kHeader);
    EXPECT_NE(inode_of(folder / "d.h"), inode) << "rewritten in place, not replaced";
    EXPECT_EQ(owner_of(folder / "d.h"), c.owner);
    EXPECT_EQ(group_of(folder / "d.h"), c.group);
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
  return protection_level("/proc/sys/fs/protected_symlinks") == 1;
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

TEST_F(FaultsAsAnotherUser, LinksOfTheStickyFolderOwnerAreFollowed) {
  // The kernel follows a link in a sticky folder that the folder's owner
  // made, whoever follows it; so does the tool.
  if (!kernel_refuses_planted_links()) GTEST_SKIP() << "fs.protected_symlinks is off here";
  ASSERT_EQ(chmod(folder.path.c_str(), 01777), 0);
  ScratchFolder elsewhere;
  ASSERT_EQ(chmod(elsewhere.path.c_str(), 0777), 0);
  make("t.txt", kTable, kNobody, kNobody, 0644);
  ASSERT_EQ(symlink((elsewhere / "new.h").c_str(), (folder / "owners.h").c_str()), 0);
  RunResult result = run_tool({"t.txt", "owners.h"}, nobody());
  EXPECT_EQ(result.out, kOk);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(folder_contents(elsewhere.path), (Files{{"new.h", kHeader}}));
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

TEST_F(FaultsAsAnotherUser, FilePlantedJustBeforeTheOpenIsRefused) {
  // Another user puts her file under root's name in a sticky folder after
  // the tool judged the name and before it opened it: judged again on what
  // was opened, it is refused. Written, it would be replaced by a header
  // that keeps her as its owner, free to change it.
#if defined(TAMBRIL_SYSCALL_SHIM)
  if (sanitized()) GTEST_SKIP() << "the sanitizers must be the first library loaded";
  if (protection_level("/proc/sys/fs/protected_regular") < 1) {
    GTEST_SKIP() << "fs.protected_regular is off here";
  }
  ASSERT_EQ(chmod(folder.path.c_str(), 01777), 0);
  make("t.txt", kTable, 0, 0, 0644);
  make("mine.h", "old", 0, 0, 0644);
  make("r.h", "hers", kNobody, kNobody, 0666);
  std::vector<std::string> command = shimmed_tool_command(
      {"t.txt", "mine.h"}, {"TAMBRIL_TEST_SWAP_AT_OPEN=mine.h:" + (folder / "r.h")});
  RunResult result = run_process(command, in_folder(folder.path));
  EXPECT_EQ(result.out, "File writing problem mine.h\r\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(folder_contents(folder.path) == (Files{{"t.txt", kTable}, {"mine.h", "hers"}}));
  EXPECT_EQ(owner_of(folder / "mine.h"), kNobody);
#else
  GTEST_SKIP() << "needs LD_PRELOAD";
#endif
}

TEST_F(FaultsAsAnotherUser, FilesInAStickyFolderOnlyItsGroupMayWrite) {
  // A sticky folder that its group may write but others may not: the kernel
  // refuses another user's file there to a shell's redirect only where
  // fs.protected_regular is 2. The tool does as the shell does.
  const int level = protection_level("/proc/sys/fs/protected_regular");
  if (level < 1) GTEST_SKIP() << "fs.protected_regular is off here";
  ASSERT_EQ(chmod(folder.path.c_str(), 01775), 0);
  make("t.txt", kTable, 0, 0, 0644);
  make("r.h", "hers", kNobody, kNobody, 0666);
  make("s.h", "hers", kNobody, kNobody, 0666);
  const bool shell_writes = run_shell("echo x > s.h", folder.path).status == 0;
  EXPECT_EQ(shell_writes, level < 2);
  RunResult result = run_tool({"t.txt", "r.h"}, in_folder(folder.path));
  EXPECT_EQ(result.out, shell_writes ? kOk : "File writing problem r.h\r\n");
  EXPECT_EQ(read_file(folder / "r.h"), shell_writes ? kHeader : "hers");
}

}  // namespace
