// Random command lines against a small model of the argument scan: which
// error comes first, help, verbose, or a conversion, and what each leaves.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "process.h"
#include "table_model.h"
#include "test_files.h"

namespace {

const std::string kTable = "HELLO\tHello\r\n\tspare\r\nBYE\tBye\r\n";
const std::vector<std::string> kIds = {"HELLO", "", "BYE"};
// Under a missing folder, so that as a path it can never be written.
const std::string kSlashPath = "/no-such-folder-for-tambril/verbose";

typedef std::map<std::string, std::string> Files;

const Files kStart = {{"s.txt", kTable}, {"d.h", "old"}, {"sub", "<folder>"}};

struct Outcome {
  std::string out;
  int status;
  Files files;
};

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// What the tool must do with these arguments, run in a folder holding kStart.
Outcome model(const std::vector<std::string>& args, bool windows) {
  const std::string usage = usage_text();
  bool verbose = false;
  std::vector<std::string> names;
  for (const std::string& arg : args) {
    std::string word = arg.empty() ? "" : lower_ascii(arg.substr(1));
    // On POSIX systems an argument with a second '/' is a path.
    bool option =
        !arg.empty() &&
        (arg[0] == '-' || (arg[0] == '/' && (windows || arg.find('/', 1) == std::string::npos)));
    if (option) {
      if (word == "verbose") {
        verbose = true;
      } else if (word == "?") {
        return {usage, 0, kStart};
      } else {
        return {crlf("** Unknown Option **\n") + usage, 1, kStart};
      }
    } else if (names.size() == 2) {
      return {crlf("** 2 filenames max **\n") + usage, 1, kStart};
    } else {
      names.push_back(arg);
    }
  }
  if (names.size() < 2) return {crlf("** Filenames Required **\n") + usage, 1, kStart};

  const std::string& source = names[0];
  const std::string& destination = names[1];
  std::string out = verbose ? "loading file " + source + "\r\n" : "";
  auto found = kStart.find(source);
  bool folder = source == "//" || (found != kStart.end() && found->second == "<folder>");
  if (found == kStart.end() && !folder) {
    return {
        out + crlf("File " + source + " not found\ntab-separated file " + source + " not found\n"),
        1, kStart};
  }
  if (folder) {
    return {out + crlf("File " + source + " could not be read\ntab-separated file " + source +
                       " not found\n"),
            1, kStart};
  }
  const std::string& table = found->second;
  if (verbose) out += "file len = " + std::to_string(table.size()) + "\r\n";
  // An empty name, a folder, or a path under a missing folder.
  bool writable = !destination.empty() && destination != "sub" && destination != "//" &&
                  destination != kSlashPath;
  if (!writable) return {out + crlf("File writing problem " + destination + "\n"), 1, kStart};
  std::vector<std::string> ids = table == kTable ? kIds : std::vector<std::string>{table};
  Files files = kStart;
  files[destination] = header_for(ids);
  return {out + (verbose ? listing_for(ids) : "") + "tambril ok\r\n", 0, files};
}

TEST(RandomCommandLines, MatchTheModel) {
  const bool windows = testing_windows();
  std::vector<std::string> files = {"s.txt", "d.h", "x.h", "nope.txt", "", "sub"};
  std::vector<std::string> options = {"/verbose", "-verbose", "/VERBOSE", "-VeRbOsE",
                                      "/?",       "-?",       "-bogus",   "-verbosely",
                                      "-",        "/",        "/verbos",  "/x.h"};
  // On POSIX these name files; on Windows they are unknown options.
  (windows ? options : files).push_back(kSlashPath);
  (windows ? options : files).push_back("//");

  std::mt19937 rng(424242);
  for (int round = 0; round < 250; ++round) {
    std::vector<std::string> args;
    int file_count = static_cast<int>(rng() % 5);  // mostly one to four
    int option_count = static_cast<int>(rng() % 4);
    for (int i = 0; i < file_count; ++i) args.push_back(files[rng() % files.size()]);
    for (int i = 0; i < option_count; ++i) args.push_back(options[rng() % options.size()]);
    std::shuffle(args.begin(), args.end(), rng);

    std::string shown;
    for (const std::string& arg : args) shown += " [" + arg + "]";
    SCOPED_TRACE("tambril" + shown);
    ScratchFolder folder;
    write_file(folder / "s.txt", kTable);
    write_file(folder / "d.h", "old");
    mkdir((folder / "sub").c_str(), 0755);
    RunOptions in_folder;
    in_folder.folder = folder.path;
    RunResult result = run_tool(args, in_folder);
    Outcome want = model(args, windows);
    ASSERT_EQ(result.out, want.out);
    ASSERT_EQ(result.status, want.status);
    ASSERT_EQ(result.err, "");
    ASSERT_EQ(folder_contents(folder.path), want.files);
  }
}

}  // namespace
