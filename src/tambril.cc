// The entry routine: the argument scan, the usage text and the run.

#include <cstdint>

#include "console.h"
#include "loader.h"
#include "platform.h"
#include "table_text.h"
#include "version.h"
#include "writer.h"

static void print_usage() {
  console_print("\n");
  console_print("TAMBRIL - The Scrummy little language-string ENUM-mer\n");
  console_print("        Version " TAMBRIL_VERSION
                " - tab-separated string tables to C enum headers\n");
  console_print("\n");
  console_print("usage:-\n");
  console_print("TAMBRIL <srcfile.txt> <destfile.h> [options]\n");
  console_print("\n");
  console_print("options:-\n");
  console_print("/?               This help page\n");
  console_print("/verbose         Print out loads of status messages\n");
}

// Compares ignoring the case of A to Z only.
static bool equals_ascii_nocase(const char* text, const char* word) {
  for (;; ++text, ++word) {
    char a = *text;
    char b = *word;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
    if (a == '\0') return true;
  }
}

enum Option { kOptionVerbose, kOptionHelp, kOptionUnknown };

// Every option word the tool knows; both the scan and the test of what is an
// option read this table.
struct OptionWord {
  const char* word;
  Option option;
};
static const OptionWord kOptionWords[] = {
    {"verbose", kOptionVerbose},
    {"?", kOptionHelp},
};

static Option find_option(const char* word) {
  for (const OptionWord& known : kOptionWords) {
    if (equals_ascii_nocase(word, known.word)) return known.option;
  }
  return kOptionUnknown;
}

// Where absolute paths begin with '/', such an argument is a path only when
// it holds a second '/' (/srv/x.h, //x.h): a single "/word" is an option, so
// that a mistyped one (/verbos) is refused instead of written to at the root.
static bool is_option(const char* arg) {
  if (arg[0] == '-') return true;
  if (arg[0] != '/') return false;
  if (!kSlashStartsPaths) return true;
  for (const char* p = arg + 1; *p; ++p) {
    if (*p == '/') return false;
  }
  return true;
}

static int run(int argc, char** argv) {
  const char* source_path = nullptr;
  const char* destination_path = nullptr;
  int file_count = 0;

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (is_option(arg)) {
      switch (find_option(arg + 1)) {
        case kOptionVerbose:
          verbose_flag = 1;
          continue;
        case kOptionHelp:
          print_usage();
          return 0;
        case kOptionUnknown:
          break;
      }
      console_print("** Unknown Option **\n");
      print_usage();
      return 1;
    }
    if (file_count == 2) {
      console_print("** 2 filenames max **\n");
      print_usage();
      return 1;
    }
    (file_count == 0 ? source_path : destination_path) = arg;
    ++file_count;
  }

  if (file_count < 2) {
    console_print("** Filenames Required **\n");
    print_usage();
    return 1;
  }

  // Static, so that the block, which is never released, stays reachable and
  // leak checkers do not count it.
  static const char* table = nullptr;
  int64_t size = 0;
  table = load_table_file(source_path, &size);
  if (!table) {
    console_print("tab-separated file %s not found\n", source_path);
    return 1;
  }
  // Spreadsheets save UTF-8 with a mark, and UTF-16 as "Unicode text".
  // Static, as the table is: a converted table is a block of its own.
  static TableText text;
  text = table_text(table, size);
  switch (text.fault) {
    case kTextFine:
      break;
    case kTextUnpairedSurrogate:
      print_table_fault(source_path, text.fault_line, "invalid UTF-16: an unpaired surrogate");
      return 1;
    case kTextOddByte:
      print_table_fault(source_path, text.fault_line, "invalid UTF-16: an odd byte at the end");
      return 1;
    case kTextNoMemory:
      console_print("tab-separated file %s not found\n", source_path);
      return 1;
  }
  return write_header(text.bytes, text.size, source_path, destination_path);
}

int tambril_main(int argc, char** argv) {
  platform_init();
  int status = run(argc, argv);
  console_release();
  // Output that never reached standard output is a failed run too.
  if (!console_flush()) status = 1;
  return status;
}
