// The Windows program's destination under Wine: devices and folders, DOS
// attributes, files that another program holds open, names outside the
// ANSI code page, long paths, links, and cmd's redirection and the console
// as the destination.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cli_support.h"
#include "fault_fixtures.h"
#include "process.h"
#include "table_model.h"
#include "test_files.h"

namespace {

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

TEST_F(WindowsFaults, InPlaceRewriteOnAFullDiskKeepsTheOldFileAndTime) {
  // A file with a second name is rewritten in place; on a small file system
  // the part past its old end does not fit. The file is cut back and keeps
  // its old time, so that a build does not take the old bytes as made.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  ScratchFolder folder;
  ASSERT_EQ(mkdir((folder / "disk").c_str(), 0755), 0);
  std::string mount = "mount -t tmpfs -o size=256k none '" + (folder / "disk") + "' 2>/dev/null";
  if (system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount tmpfs";
  const std::string table = numbered_table(20000);
  write_file(folder / "t.txt", table);
  write_file(folder / "disk/d.h", "old header");
  ASSERT_EQ(link((folder / "disk/d.h").c_str(), (folder / "disk/e.h").c_str()), 0);
  const timeval earlier[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimes((folder / "disk/d.h").c_str(), earlier), 0);
  RunResult result = run_tool({"t.txt", "disk/d.h"}, in_folder(folder.path));
  Files left = folder_contents(folder / "disk");
  struct stat st = {};
  stat((folder / "disk/d.h").c_str(), &st);
  EXPECT_EQ(system(("umount '" + (folder / "disk") + "'").c_str()), 0);
  EXPECT_EQ(result.out, "File writing problem disk/d.h\r\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(left, (Files{{"d.h", "old header"}, {"e.h", "old header"}}));
  EXPECT_EQ(st.st_mtime, 1000000000);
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

}  // namespace
