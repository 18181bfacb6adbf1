// The tool as a user runs it: exact standard output, exit status and the
// files left in its folder afterwards.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "cli_support.h"
#include "edge_tables.h"
#include "process.h"
#include "test_files.h"

namespace {

// Runs the tool as a separate process in prepared folders and holds it to its exact output, exit
// status and remaining files. Plain cases are CliCase values handed to check_case; tests that need
// links, pipes, file modes or a look inside a subfolder build a ScratchFolder, call run_tool and
// inspect the result themselves. The constants below give one small table and the header and
// listing expected for it, later ones built from earlier ones, so their order matters. On Windows
// most tests of the PosixCommandLine fixture are skipped.
const std::string kUsage = usage_text();

// Three rows of 21, 13 and 19 bytes, line ends included: 53 in all. The middle row has an empty
// first column, so the blank id is covered wherever this table is used.
const std::string kTable = "HELLO\tHello\tBonjour\r\n\tblank\tvide\r\nBYE\tBye\tAu revoir\r\n";
// The first column of kTable, row by row. The two must change together, and the blank row keeps
// its place as an empty string.
const std::vector<std::string> kIds = {"HELLO", "", "BYE"};
const std::string kHeader = header_for(kIds);
const std::string kOk = "tambril ok\r\n";
// The length counts bytes, tabs and line ends included, so the second line reads "file len = 53".
// The ok line is not part of this text; a successful verbose run adds kOk after it.
const std::string kVerbose = "loading file s.txt\r\nfile len = " + std::to_string(kTable.size()) +
                             "\r\n" + listing_for(kIds);

// Files maps a name to its contents. The contents "<folder>" and "<link>" stand for an entry of
// that kind, not for a file holding that text.
const Files kSource = {{"s.txt", kTable}};

TEST(CommandLine, Cases) {
  // Each case gives its name, the files there beforehand, the arguments, the expected output, the
  // exit status and the files the run adds or changes; an empty last member means the folder ends
  // as it began. Arguments are judged from left to right, so the first decisive one wins: "-?"
  // then "-bogus" prints the usage with status 0, "-bogus" then "/?" is an unknown option with
  // status 1. Too few names is found only after them all, so "/?" alone succeeds.
  const std::vector<CliCase> cases = {
      {"no_arguments", {}, {}, crlf("** Filenames Required **\n") + kUsage, 1, {}},
      {"one_file", kSource, {"s.txt"}, crlf("** Filenames Required **\n") + kUsage, 1, {}},
      {"verbose_but_no_files",
       {},
       {"-verbose"},
       crlf("** Filenames Required **\n") + kUsage,
       1,
       {}},
      {"help", {}, {"/?"}, kUsage, 0, {}},
      {"help_after_files", kSource, {"s.txt", "d.h", "-?"}, kUsage, 0, {}},
      {"help_before_unknown", {}, {"-?", "-bogus"}, kUsage, 0, {}},
      {"unknown_before_help", {}, {"-bogus", "/?"}, crlf("** Unknown Option **\n") + kUsage, 1, {}},
      {"lone_dash", kSource, {"s.txt", "d.h", "-"}, crlf("** Unknown Option **\n") + kUsage, 1, {}},
      {"longer_than_verbose",
       kSource,
       {"-verbosely", "s.txt", "d.h"},
       crlf("** Unknown Option **\n") + kUsage,
       1,
       {}},
      {"third_file_before_help",
       kSource,
       {"s.txt", "d.h", "x.h", "/?"},
       crlf("** 2 filenames max **\n") + kUsage,
       1,
       {}},
      {"empty_argument_is_a_file",
       {},
       {"", "d.h"},
       crlf("File  not found\ntab-separated file  not found\n"),
       1,
       {}},
      // Refused when opened, before the listing.
      {"empty_destination",
       kSource,
       {"s.txt", "", "/verbose"},
       crlf("loading file s.txt\nfile len = " + std::to_string(kTable.size()) +
            "\nFile writing problem \n"),
       1,
       {}},
      {"missing_source_keeps_destination",
       {{"d.h", "old"}},
       {"nope.txt", "d.h"},
       crlf("File nope.txt not found\ntab-separated file nope.txt not found\n"),
       1,
       {}},
      {"missing_source_verbose",
       {},
       {"nope.txt", "d.h", "/verbose"},
       crlf("loading file nope.txt\nFile nope.txt not found\ntab-separated file nope.txt not "
            "found\n"),
       1,
       {}},
      {"convert", kSource, {"s.txt", "d.h"}, kOk, 0, {{"d.h", kHeader}}},
      {"convert_verbose",
       kSource,
       {"s.txt", "d.h", "/verbose"},
       kVerbose + kOk,
       0,
       {{"d.h", kHeader}}},
      {"options_anywhere_any_case",
       kSource,
       {"-VERBOSE", "s.txt", "/Verbose", "d.h", "-vErBoSe"},
       kVerbose + kOk,
       0,
       {{"d.h", kHeader}}},
      {"replaces_longer_destination",
       {{"s.txt", kTable}, {"d.h", std::string(5000, 'x')}},
       {"s.txt", "d.h"},
       kOk,
       0,
       {{"d.h", kHeader}}},
      {"same_file_both_ways", kSource, {"s.txt", "s.txt"}, kOk, 0, {{"s.txt", kHeader}}},
      {"empty_table",
       {{"s.txt", ""}},
       {"s.txt", "d.h", "/verbose"},
       crlf("loading file s.txt\nfile len = 0\n") + kOk,
       0,
       {{"d.h", crlf("enum {\n  TEXTSTR_MAX\n};\n")}}},
      {"destination_is_a_folder",
       {{"s.txt", kTable}, {"sub", "<folder>"}},
       {"s.txt", "sub"},
       crlf("File writing problem sub\n"),
       1,
       {}},
      {"destination_folder_missing",
       kSource,
       {"s.txt", "nowhere/d.h"},
       crlf("File writing problem nowhere/d.h\n"),
       1,
       {}},
  };
  for (const CliCase& c : cases) check_case(c);
}

TEST(CommandLine, EdgeTablesEndToEnd) {
  std::vector<EdgeTable> tables = edge_tables();
  for (const EdgeTable& table : name_fault_tables()) tables.push_back(table);
  for (const EdgeTable& edge : tables) {
    // A table that stops the run leaves the old header exactly as it was,
    // and nothing beside it.
    std::string listing = "loading file t.txt\r\nfile len = " + std::to_string(edge.bytes.size()) +
                          "\r\n" + listing_for(edge.ids);
    // Quiet runs must differ from verbose ones only in lacking the listing. A faulty table still
    // gets its listing first, then the line "t.txt:" with the fault, and status 1.
    for (bool verbose : {true, false}) {
      std::vector<std::string> args = {"t.txt", "t.h"};
      if (verbose) args.push_back("/verbose");
      CliCase c = {
          edge.name.c_str(),
          {{"t.txt", edge.bytes}, {"t.h", "old header"}},
          args,
          (verbose ? listing : "") + (edge.fault.empty() ? kOk : "t.txt:" + edge.fault + "\r\n"),
          edge.fault.empty() ? 0 : 1,
          {}};
      // Only a table without a fault may touch t.h. For the others the changes stay empty, which
      // demands that "old header" survives.
      if (edge.fault.empty()) c.changes["t.h"] = header_for(edge.ids);
      check_case(c);
      // The model of a whole run agrees.
      RunModel want = run_model("t.txt", edge.bytes, verbose);
      // Compares two expectations, not the tool's output: a mismatch here means that run_model and
      // the text put together above disagree.
      EXPECT_EQ(want.out, c.out) << edge.name;
    }
  }
}

TEST(CommandLine, SourceFolderCannotBeRead) {
  // A folder exists, so the first message says it could not be read, while the second is the same
  // "not found" line that a missing source gives.
  check_case({"source_is_a_folder",
              {{"sub", "<folder>"}, {"d.h", "old"}},
              {"sub", "d.h"},
              crlf("File sub could not be read\ntab-separated file sub not found\n"),
              1,
              {}});
}

TEST(CommandLine, SlashOptionsFollowThePlatform) {
  // Both branches refuse a lone "/" and an unknown "/word"; the other branch adds paths with a
  // second slash. Its absolute path ends in "/verbose" on purpose: the option has to match the
  // whole argument, not its tail.
  if (testing_windows()) {
    check_case({"slash_word",
                kSource,
                {"s.txt", "d.h", "/bogus"},
                crlf("** Unknown Option **\n") + kUsage,
                1,
                {}});
    check_case({"lone_slash",
                kSource,
                {"s.txt", "d.h", "/"},
                crlf("** Unknown Option **\n") + kUsage,
                1,
                {}});
  } else {
    // A path here holds a second '/'; a single "/word" is an option, so that
    // a mistyped one is never a file at the root.
    check_case({"absolute_path",
                kSource,
                {"/no-such-folder-for-tambril/verbose", "d.h"},
                crlf("File /no-such-folder-for-tambril/verbose not found\n"
                     "tab-separated file /no-such-folder-for-tambril/verbose not found\n"),
                1,
                {}});
    // The shortest argument with a second slash. It is taken as a path and names the root folder,
    // hence "could not be read" and not "not found".
    check_case({"root_folder_as_two_slashes",
                kSource,
                {"//", "d.h"},
                crlf("File // could not be read\ntab-separated file // not found\n"),
                1,
                {}});
    // "/verbos" shows that a shortened option is not accepted, "/x.h" that looking like a file
    // name does not help. Each word comes after two file names, so one taken for a path would give
    // "2 filenames max" instead.
    for (const char* word : {"/verbos", "/x.h", "/", "/bogus"}) {
      check_case(
          {word, kSource, {"s.txt", "d.h", word}, crlf("** Unknown Option **\n") + kUsage, 1, {}});
    }
  }
}

TEST(CommandLine, WindowsPathsReachTheRuntimeUnchanged) {
  if (!testing_windows()) GTEST_SKIP() << "Windows path separators";
  // Backslashes are the runtime's to read; the temporary file goes beside
  // the destination, in its folder.
  ScratchFolder folder;
  make_files(folder, {{"s.txt", kTable}, {"sub", "<folder>"}});
  RunResult result = run_tool({".\\s.txt", "sub\\d.h"}, in_folder(folder.path));
  EXPECT_EQ(result.out, kOk);
  EXPECT_EQ(result.status, 0);
  // The comparison covers every name in the top folder, so a temporary file left there would show.
  // Folder contents are not listed recursively, which is why sub is checked on its own.
  EXPECT_EQ(folder_contents(folder.path), (Files{{"s.txt", kTable}, {"sub", "<folder>"}}));
  EXPECT_EQ(folder_contents(folder / "sub"), (Files{{"d.h", kHeader}}));
}

class PosixCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The three tests named here run on Windows too. The names repeat those of the tests below, so
    // renaming one means changing it here as well, or it is skipped there.
    if (testing_windows() &&
        !running_one_of({"WriteCutShortLeavesTheOldFile", "LargeHeaderOverAnExistingFile",
                         "ConsoleWriteFailureFailsTheRun"})) {
      GTEST_SKIP() << "POSIX paths and limits";
    }
  }
};

TEST_F(PosixCommandLine, AbsolutePaths) {
  ScratchFolder folder;
  write_file(folder / "s.txt", kTable);
  // No working folder is given, so both files must be found by their full names. The output
  // repeats the source name as it was typed.
  RunResult result = run_tool({folder / "s.txt", "/verbose", folder / "d.h"});
  EXPECT_EQ(result.out, "loading file " + (folder / "s.txt") + "\r\nfile len = " +
                            std::to_string(kTable.size()) + "\r\n" + listing_for(kIds) + kOk);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(folder / "d.h"), kHeader);
}

TEST_F(PosixCommandLine, FullDeviceIsAWriteProblem) {
  // /dev/full opens normally and then refuses every write for lack of space, so the failure comes
  // from writing and not from opening.
  check_case({"dev_full",
              kSource,
              {"s.txt", "/dev/full"},
              crlf("File writing problem /dev/full\n"),
              1,
              {}});
}

TEST_F(PosixCommandLine, DeviceDestinationWrittenInPlace) {
  // The empty list of changes also demands that no temporary file stays in the folder.
  check_case({"dev_null", kSource, {"s.txt", "/dev/null"}, kOk, 0, {}});
}

TEST_F(PosixCommandLine, WriteCutShortLeavesTheOldFile) {
  // The header is far larger than the limit, so the write fails part way.
  const std::string table = numbered_table(3000);
  RunOptions limited;
  // In bytes. With 3000 ids, even three bytes for each come to 9000 and pass it.
  limited.file_size_limit = 8192;
  const std::string problem = crlf("File writing problem d.h\n");
  check_case({"new_destination", {{"t.txt", table}}, {"t.txt", "d.h"}, problem, 1, {}}, limited);
  check_case({"existing_destination",
              {{"t.txt", table}, {"d.h", "previous\r\n"}},
              {"t.txt", "d.h"},
              problem,
              1,
              {}},
             limited);
  // The listing is expected in full before the problem line, so it is printed before the write
  // fails. The table must survive although it is its own destination.
  check_case({"source_as_destination",
              {{"d.h", table}},
              {"d.h", "d.h", "/verbose"},
              "loading file d.h\r\nfile len = " + std::to_string(table.size()) + "\r\n" +
                  listing_for(numbered_ids(3000)) + problem,
              1,
              {}},
             limited);
}

TEST_F(PosixCommandLine, FailedCloseOfTheHeaderIsAWriteProblem) {
  // close() can fail where the write it ends did not reach the disk (NFS
  // reports such writes there): the run fails, a replaced file stays as it
  // was and a new one goes. Rewritten in place, the header is already there:
  // the run still fails.
#if defined(TAMBRIL_SYSCALL_SHIM)
  if (sanitized()) GTEST_SKIP() << "the sanitizers must be the first library loaded";
  enum Way { kReplaced, kNew, kInPlace };
  for (Way way : {kReplaced, kNew, kInPlace}) {
    SCOPED_TRACE("way " + std::to_string(way));
    ScratchFolder folder;
    write_file(folder / "s.txt", kTable);
    // What stands at d.h beforehand selects the way: no file for a new one, a file with a single
    // name for a replacement, a file with two names for a rewrite in place.
    if (way != kNew) write_file(folder / "d.h", "old");
    // Another name makes it rewritten in place.
    if (way == kInPlace) {
      // Putting a new file at d.h would leave e.h with the old bytes, so a file with a second hard
      // link has to be overwritten itself.
      ASSERT_EQ(link((folder / "d.h").c_str(), (folder / "e.h").c_str()), 0);
    }
    // Every file in the folder fails to close; the table's failure is harmless.
    std::vector<std::string> command =
        shimmed_tool_command({"s.txt", "d.h"}, {"TAMBRIL_TEST_FAIL_CLOSE=" + folder.path + "/"});
    RunResult result = run_process(command, in_folder(folder.path));
    EXPECT_EQ(result.out, "File writing problem d.h\r\n");
    EXPECT_EQ(result.status, 1);
    // The loader reports a preload library it cannot load on standard error, so this would also
    // show a shim that was not in place.
    EXPECT_EQ(result.err, "");
    Files left = folder_contents(folder.path);
    if (way == kReplaced) {
      EXPECT_TRUE(left == (Files{{"s.txt", kTable}, {"d.h", "old"}}));
    } else if (way == kNew) {
      EXPECT_TRUE(left == (Files{{"s.txt", kTable}}));
    } else {
      // Whatever was written before the close failed, both names must still show the same bytes.
      EXPECT_EQ(read_file(folder / "e.h"), read_file(folder / "d.h"));
    }
  }
#else
  GTEST_SKIP() << "needs LD_PRELOAD";
#endif
}

TEST_F(PosixCommandLine, LargeHeaderOverAnExistingFile) {
  // A header this large is sent out to disk part by part as it is written.
  const int rows = 500000;
  const std::string table = numbered_table(rows);
  ScratchFolder folder;
  write_file(folder / "t.txt", table);
  write_file(folder / "d.h", "old");
  RunResult result = run_tool({"t.txt", "d.h"}, in_folder(folder.path));
  EXPECT_EQ(result.out, kOk);
  EXPECT_EQ(result.status, 0);
  // Compared whole: a difference of this size is not worth printing.
  EXPECT_TRUE(read_file(folder / "d.h") == header_for(numbered_ids(rows)));

  // Cut short once the first parts are out: the old file stays as it was.
  RunOptions limited;
  // 10485760 bytes, about 21 for each of the 500000 rows. With fewer rows or shorter ids the
  // header could fit, and the run would no longer be cut short.
  limited.file_size_limit = 10 << 20;
  check_case({"cut_after_the_first_parts",
              {{"t.txt", table}, {"d.h", "previous\r\n"}},
              {"t.txt", "d.h"},
              crlf("File writing problem d.h\n"),
              1,
              {}},
             limited);
}

TEST_F(PosixCommandLine, NewDestinationGetsTheUsualMode) {
  ScratchFolder folder;
  write_file(folder / "s.txt", kTable);
  // The mask can be read only by setting it, so it is put back at once. The tool inherits it: with
  // 022, the header is expected to have mode 0644.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(run_tool({folder / "s.txt", folder / "d.h"}).status, 0);
  EXPECT_EQ(mode_of(folder / "d.h"), 0666u & ~mask);
}

TEST_F(PosixCommandLine, LinkedDestinationStaysALink) {
  // Link texts are relative to the link's own folder, however the link is
  // named; absolute names are given from another folder.
  for (bool absolute : {false, true}) {
    SCOPED_TRACE(absolute ? "absolute names" : "relative names");
    ScratchFolder folder, elsewhere;
    mkdir((folder / "real").c_str(), 0755);
    write_file(folder / "s.txt", kTable);
    write_file(folder / "real/d.h", "old");
    ASSERT_EQ(symlink("real/d.h", (folder / "link.h").c_str()), 0);
    // A link to a file that does not exist: the run must create real/new.h and leave the link
    // alone.
    ASSERT_EQ(symlink("real/new.h", (folder / "dangling.h").c_str()), 0);
    // Five hops to a file not there yet.
    ASSERT_EQ(symlink("chain1.h", (folder / "chain.h").c_str()), 0);
    // Makes chain1.h to chain3.h, each pointing to the next. With chain.h before them and chain4.h
    // after them, five links are followed to reach real/chained.h.
    for (int hop = 1; hop < 4; ++hop) {
      std::string from = folder / ("chain" + std::to_string(hop) + ".h");
      ASSERT_EQ(symlink(("chain" + std::to_string(hop + 1) + ".h").c_str(), from.c_str()), 0);
    }
    ASSERT_EQ(symlink("real/chained.h", (folder / "chain4.h").c_str()), 0);
    for (const char* link : {"link.h", "dangling.h", "chain.h"}) {
      RunResult result =
          run_tool({absolute ? folder / "s.txt" : "s.txt", absolute ? folder / link : link},
                   in_folder(absolute ? elsewhere.path : folder.path));
      EXPECT_EQ(result.out, kOk);
      EXPECT_EQ(result.status, 0);
    }
    EXPECT_EQ(folder_contents(folder.path), (Files{{"s.txt", kTable},
                                                   {"real", "<folder>"},
                                                   {"link.h", "<link>"},
                                                   {"dangling.h", "<link>"},
                                                   {"chain.h", "<link>"},
                                                   {"chain1.h", "<link>"},
                                                   {"chain2.h", "<link>"},
                                                   {"chain3.h", "<link>"},
                                                   {"chain4.h", "<link>"}}));
    EXPECT_EQ(folder_contents(folder / "real"),
              (Files{{"d.h", kHeader}, {"new.h", kHeader}, {"chained.h", kHeader}}));
    // In the absolute round the tool runs in this folder, so a link text wrongly resolved against
    // the working folder could leave a file here.
    EXPECT_EQ(folder_contents(elsewhere.path), Files());
  }
}

TEST_F(PosixCommandLine, PipeAsSource) {
  ScratchFolder folder;
  RunOptions piped;
  piped.folder = folder.path;
  piped.feed_stdin = true;
  piped.stdin_data = kTable;
  // A pipe cannot be rewound, so the length, the listing and the header must all come from a
  // single pass over the input.
  RunResult result = run_tool({"/dev/stdin", "d.h", "/verbose"}, piped);
  EXPECT_EQ(result.out, "loading file /dev/stdin\r\nfile len = " + std::to_string(kTable.size()) +
                            "\r\n" + listing_for(kIds) + kOk);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(folder / "d.h"), kHeader);
}

TEST_F(PosixCommandLine, ConsoleWriteFailureFailsTheRun) {
  ScratchFolder folder;
  write_file(folder / "s.txt", kTable);
  RunOptions options;
  options.folder = folder.path;
  // Every write to standard output fails here, and the output never reaches the test, so only the
  // status and the header can be checked.
  options.stdout_path = "/dev/full";
  EXPECT_EQ(run_tool({"s.txt", "d.h", "/verbose"}, options).status, 1);
  // The header itself was written whole.
  EXPECT_EQ(read_file(folder / "d.h"), kHeader);
}

TEST_F(PosixCommandLine, InPlaceWriteOfItsOwnLargeTable) {
  // With no file descriptor to spare for a temporary file, the header is
  // written in place; a large table must survive its own file being emptied.
  ScratchFolder folder;
  const std::string table = numbered_table(100000);
  const std::vector<std::string> ids = numbered_ids(100000);
  RunOptions options = in_folder(folder.path);
  // The standard streams take descriptors 0, 1 and 2, which leaves room for just one more open
  // file.
  options.open_file_limit = 4;
  for (const char* destination : {"t.txt", "d.h"}) {
    SCOPED_TRACE(destination);
    // Written afresh in each round, because the first one turns t.txt itself into a header.
    write_file(folder / "t.txt", table);
    write_file(folder / "d.h", "old");
    RunResult result = run_tool({"t.txt", destination}, options);
    EXPECT_EQ(result.out, kOk);
    EXPECT_EQ(result.status, 0);
    // Compared whole: a difference of this size is not worth printing.
    EXPECT_TRUE(read_file(folder / destination) == header_for(ids));
  }
}

}  // namespace
