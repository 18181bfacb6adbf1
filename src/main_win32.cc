// The process entry on Windows: the wide command line, so that every name is
// opened as typed, never as the ANSI code page's look-alike of it; UTF-8 for
// the rest of the tool.
#include <string>
#include <vector>

#include "platform.h"
#include "wide_win32.h"

int wmain(int argc, wchar_t** wide_argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(utf8_from_wide(wide_argv[i]));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  return tambril_main(argc, argv.data());
}
