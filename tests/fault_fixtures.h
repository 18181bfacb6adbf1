// Fixtures for the tests of the destination under faults: POSIX files,
// users and signals (which the Windows program skips), and the Windows
// program's own cases.
#ifndef TAMBRIL_TESTS_FAULT_FIXTURES_H_
#define TAMBRIL_TESTS_FAULT_FIXTURES_H_

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli_support.h"
#include "process.h"
#include "test_files.h"

const uid_t kNobody = 65534;

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_windows() && !running_one_of({"HardLinkedDestinationKeepsItsOtherNames",
                                              "DestinationMadeMeanwhileIsReplaced"})) {
      GTEST_SKIP() << "POSIX files, users and signals";
    }
  }
};

class FaultsAsAnotherUser : public Faults {
 protected:
  void SetUp() override {
    Faults::SetUp();
    if (IsSkipped()) return;
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // The folder itself must be reachable by that user.
    ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);
  }
  // A file owned by uid:gid with these permission bits.
  void make(const std::string& name, const std::string& bytes, uid_t uid, gid_t gid, mode_t mode) {
    write_file(folder / name, bytes);
    ASSERT_EQ(chown((folder / name).c_str(), uid, gid), 0);
    ASSERT_EQ(chmod((folder / name).c_str(), mode), 0);
  }
  RunOptions nobody() {
    RunOptions options = in_folder(folder.path);
    options.as_nobody = true;
    return options;
  }
  ScratchFolder folder;
};

class WindowsFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_windows()) GTEST_SKIP() << "the Windows program";
  }
};

// Another program holds the file open for a while, as an editor or a
// compiler does, without letting it be replaced, and with shares_writing
// false, without letting it be opened for writing; returns the stream to
// close once done with it.
inline FILE* hold_open(const ScratchFolder& folder, const char* name, int milliseconds,
                       bool shares_writing = true) {
  std::string command = "cd '" + folder.path + "' && exec wine '" + helper_folder() +
                        "/hold_open.exe' " + name + " " + std::to_string(milliseconds) +
                        (shares_writing ? "" : " /nowrite");
  FILE* holder = popen(command.c_str(), "r");
  char line[16] = {0};
  if (!holder || !fgets(line, sizeof line, holder) || std::string(line) != "held\r\n") {
    ADD_FAILURE() << "the file could not be held";
  }
  return holder;
}

#endif  // TAMBRIL_TESTS_FAULT_FIXTURES_H_
