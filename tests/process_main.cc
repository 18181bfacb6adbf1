// The main routine of the programs that run the tool as a process: GoogleTest's
// own flags, then which tool to test.
//   --tool=PATH          the program (default: the tambril built beside)
//   --launcher=COMMAND   run it through this, say "wine"
//   --platform=windows   the program is the Windows build
//   --helpers=FOLDER     where that build's helper programs are

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "process.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string exe, launcher;
  bool windows = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--tool=", 0) == 0) {
      exe = arg.substr(7);
    } else if (arg.rfind("--launcher=", 0) == 0) {
      launcher = arg.substr(11);
    } else if (arg == "--platform=windows") {
      windows = true;
    } else if (arg.rfind("--helpers=", 0) == 0) {
      set_helper_folder(arg.substr(10));
    } else {
      fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  set_tool_under_test(exe, launcher, windows);
  return RUN_ALL_TESTS();
}
