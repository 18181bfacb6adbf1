// examples/runtime against the tool itself: for every row, the loader's
// string i is the row that the header's enumerator i names.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cli_support.h"
#include "process.h"
#include "tambril_strings.h"
#include "test_files.h"

namespace {

using namespace std::string_literals;  // "\0" inside tables

typedef std::vector<std::string> Strings;

// Bytes readable in a trace: tables are full of breaks, TABs and NULs.
std::string escaped(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (u < 32 || u > 126) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// The loader's strings for one column of a table, copied; a NULL from it
// fails the test unless `failed` is there to take it.
Strings load_table(const std::string& table, int column, bool* failed = nullptr) {
  ScratchFolder folder;
  write_file(folder / "t.txt", table);
  int count = -1;
  char** strings = tambril_load_strings((folder / "t.txt").c_str(), column, &count);
  if (failed) *failed = strings == nullptr;
  if (!strings) {
    if (!failed) ADD_FAILURE() << "the loader refused column " << column;
    return {};
  }
  Strings copied(strings, strings + count);
  EXPECT_EQ(strings[count], nullptr) << "the array ends in NULL";
  free(strings);
  return copied;
}

// The header the tool makes of a table.
std::string tool_header(const std::string& table) {
  ScratchFolder folder;
  write_file(folder / "t.txt", table);
  RunResult result = run_tool({"t.txt", "t.h"}, in_folder(folder.path));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  return read_file(folder / "t.h");
}

// The enumerator names of a header, TEXTSTR_ dropped and TEXTSTR_MAX left
// out; a header of any other form fails the test.
Strings enumerators(const std::string& header) {
  const std::string open = "enum {\r\n", close = "  TEXTSTR_MAX\r\n};\r\n", prefix = "  TEXTSTR_";
  Strings names;
  if (header.size() < open.size() + close.size() || header.compare(0, open.size(), open) != 0 ||
      header.compare(header.size() - close.size(), close.size(), close) != 0) {
    ADD_FAILURE() << "not a header: " << escaped(header);
    return names;
  }
  for (size_t p = open.size(), end = header.size() - close.size(); p < end;) {
    size_t eol = header.find("\r\n", p);
    std::string line = header.substr(p, eol - p);
    if (line.compare(0, prefix.size(), prefix) != 0 || line.size() <= prefix.size() ||
        line.back() != ',' || line.find_first_of("\r\n") != std::string::npos) {
      ADD_FAILURE() << "not an enumerator line: " << escaped(line);
      return names;
    }
    names.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 1));
    p = eol + 2;
  }
  return names;
}

// Enumerator i must be the identifier the loader gives for row i, or
// DUMMY<n> for the n-th empty one. Returns the header.
std::string check_against_tool(const std::string& table) {
  std::string header = tool_header(table);
  const Strings ids = load_table(table, 0);
  Strings expected;
  int dummies = 0;
  for (const std::string& id : ids) {
    expected.push_back(id.empty() ? "DUMMY" + std::to_string(dummies++) : id);
  }
  const Strings names = enumerators(header);
  EXPECT_EQ(ids.size(), names.size()) << "the loader's count against the header's entries";
  EXPECT_EQ(names, expected);
  return header;
}

// Only valid identifiers, which the tool accepts: letters, digits, '_',
// UTF-8 above ASCII, trailing spaces. Text takes anything but TAB and line
// breaks. Every kind of break, a blank first line, a final break or none.
// All of it is UTF-8, so that it converts to UTF-16.
std::string random_table(std::mt19937* rng) {
  static const char* const kIdPieces[] = {
      "A", "b", "Z", "_", "0", "9", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  static const char* const kTextPieces[] = {"a",
                                            "Q",
                                            " ",
                                            "  ",
                                            "!",
                                            "\"",
                                            "'",
                                            "\\",
                                            ",",
                                            "%s",
                                            "{",
                                            "};",
                                            "\x1a",
                                            "\x7f",
                                            "\xc3\xa9",
                                            "\xe2\x80\xa6",
                                            "\xf0\x9f\x98\x80",
                                            "\xef\xbb\xbf"};
  static const char* const kBreaks[] = {"\n", "\r\n", "\r", "\r\r\n", "\n\n", "\r\n\r\n", "\n\r"};
  auto below = [rng](size_t n) { return static_cast<size_t>((*rng)() % n); };
  const size_t id_pieces = sizeof kIdPieces / sizeof *kIdPieces;
  const size_t text_pieces = sizeof kTextPieces / sizeof *kTextPieces;
  const size_t breaks = sizeof kBreaks / sizeof *kBreaks;
  std::string table;
  if (below(8) == 0) table += kBreaks[below(breaks)];
  const size_t rows = below(40);
  for (size_t r = 0; r < rows; ++r) {
    if (r > 0) table += kBreaks[below(breaks)];
    if (below(6) != 0) {
      for (size_t n = 1 + below(10); n > 0; --n) table += kIdPieces[below(id_pieces)];
      if (below(5) == 0) table.append(1 + below(3), ' ');
    }
    if (below(15) == 0) table += '\0' + std::string(kIdPieces[below(id_pieces)]);
    for (size_t c = below(4); c > 0; --c) {
      table += '\t';
      for (size_t n = below(8); n > 0; --n) {
        // NUL among the pieces, which a C string cannot hold.
        const size_t piece = below(text_pieces + 1);
        if (piece == text_pieces) {
          table += '\0';
        } else {
          table += kTextPieces[piece];
        }
      }
    }
  }
  if (rows > 0 && below(2) == 0) table += kBreaks[below(breaks)];
  return table;
}

struct EdgeCase {
  const char* name;
  std::string table;
};

const std::vector<EdgeCase> kEdgeTables = {
    {"empty", ""},
    {"only_lf", "\n"},
    {"only_cr", "\r"},
    {"only_crlf", "\r\n"},
    {"blank_first_line", "\nA\tx\nB\n"},
    {"blank_lines_at_start", "\r\n\r\n\nA\r\n"},
    {"cr_only_rows", "A\rB\r\rC\r"},
    {"lf_cr_pairs", "A\n\rB\n\r"},
    {"no_final_break", "A\tx\r\nB"},
    {"ends_in_tab", "A\nB\t"},
    {"ends_in_a_run_of_breaks", "A\r\n\r\n\r"},
    {"nul_in_identifier", "AB\0CD\tx\nE\n"s},
    {"nul_first_is_dummy", "\0A\tx\nB\n"s},
    {"nul_alone_is_dummy", "A\n\0\nB"s},
    {"nul_in_text", "A\tx\0y\tz\n"s},
    {"missing_columns", "A\nB\tb\nC\tc\tcc\n"},
    {"heading_row", "ID\tEnglish\tFrench\r\nHELLO\tHello\tBonjour\r\n"},
    {"dummies", "\tx\nB\n\ty\n\t\n"},
    {"tab_first", "\tA"},
    {"trailing_spaces", "AB  \tx\nC \n"},
    {"utf8_identifiers", "\xc3\xa9t\xc3\xa9\t\xe2\x80\xa6\n\xf0\x9f\x98\x80\n"},
    {"latin1_bytes", "\xe9t\xe9\t\xff\n"},
    {"utf16_without_mark_is_bytes", "A\0B\0\n\0C\0\n\0"s},
    {"mark_after_the_start_is_data", "A\n\xef\xbb\xbfX\tx\n"},
    {"part_of_the_utf8_mark_is_data", "\xef\xbbX\tx\n"},
    {"part_of_the_utf16_mark_is_data", "\xffX\tx\n"},
    {"utf16_mark_after_the_start_is_data", "A\n\xff\xfeX\tx\n"},
};

// A blank first row, a heading row, a dummy with text, blank lines, NULs
// in text and identifier, the code points at each length of UTF-8, beside
// the surrogates and at both ends of the pairs, and a last row without a
// break that ends in a pair.
const std::string kKnownTable =
    "\r\n"
    "ID\tEnglish\tEspa\xc3\xb1ol\r\n"
    "HELLO\tHello\tHola\r\n"
    "\t(spare)\t(libre)\n"
    "QUOTE\t\"q\", 100% \\n {}\tx\0hidden\r"s
    "\n\r\n"
    "SAVE_\xc3\xa9\r"
    "EMOJI\t\xf0\x9f\x98\x80 \xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\t"
    "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\r\r\n"
    "N\0UL\tafter\tx\n"s
    "LAST\t\tend \xf0\x9f\x98\x80";
const Strings kKnownColumns[] = {
    {"", "ID", "HELLO", "", "QUOTE", "SAVE_\xc3\xa9", "EMOJI", "N", "LAST"},
    {"", "English", "Hello", "(spare)", "\"q\", 100% \\n {}", "",
     "\xf0\x9f\x98\x80 \xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", "after", ""},
    {"", "Espa\xc3\xb1ol", "Hola", "(libre)", "x", "",
     "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf", "x", "end \xf0\x9f\x98\x80"},
    {"", "", "", "", "", "", "", "", ""},
};

// The UTF-8 text as UTF-16 after its mark; false when it is not UTF-8.
bool to_utf16(const std::string& utf8, bool big_endian, std::string* out) {
  auto put = [&](unsigned long unit) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    *out += big_endian ? high : low;
    *out += big_endian ? low : high;
  };
  static const unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  out->clear();
  put(0xFEFF);
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    const size_t size = lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (size == 0 || lead > 0xF4 || i + size > utf8.size()) return false;
    unsigned long c = size == 1 ? lead : lead & (0x7Fu >> size);
    for (size_t k = 1; k < size; ++k) {
      const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = c << 6 | (next & 0x3Fu);
    }
    if (c < kLeast[size] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
    i += size;
  }
  return true;
}

enum Encoding { kUtf8Mark, kUtf16Le, kUtf16Be };

std::string encoded(const std::string& utf8, Encoding encoding) {
  if (encoding == kUtf8Mark) return "\xef\xbb\xbf" + utf8;
  std::string utf16;
  EXPECT_TRUE(to_utf16(utf8, encoding == kUtf16Be, &utf16)) << "not UTF-8: " << escaped(utf8);
  return utf16;
}

const char* name_of(Encoding encoding) {
  return encoding == kUtf8Mark  ? "UTF-8 with its mark"
         : encoding == kUtf16Le ? "UTF-16LE"
                                : "UTF-16BE";
}

// The tables that are UTF-8: the known one, the edge tables but those of
// other bytes, and random ones.
Strings utf8_tables(unsigned seed, int random_tables) {
  Strings tables = {kKnownTable};
  std::string unused;
  for (const EdgeCase& edge : kEdgeTables) {
    if (to_utf16(edge.table, false, &unused)) tables.push_back(edge.table);
  }
  std::mt19937 rng(seed);
  for (int i = 0; i < random_tables; ++i) tables.push_back(random_table(&rng));
  return tables;
}

TEST(RuntimeLoader, MatchesTheHeaderOnEdgeTables) {
  for (const EdgeCase& edge : kEdgeTables) {
    SCOPED_TRACE(edge.name);
    check_against_tool(edge.table);
  }
}

TEST(RuntimeLoader, MatchesTheHeaderOnRandomTables) {
  std::mt19937 rng(7);
  for (int i = 0; i < 60; ++i) {
    const std::string table = random_table(&rng);
    SCOPED_TRACE(escaped(table));
    check_against_tool(table);
  }
}

TEST(RuntimeLoader, TextColumnsByEnumerator) {
  const Strings names = enumerators(check_against_tool(kKnownTable));
  for (int column = 0; column < 4; ++column) {
    EXPECT_EQ(load_table(kKnownTable, column), kKnownColumns[column]) << "column " << column;
  }
  // strings[TEXTSTR_X], as a program reads them.
  const Strings english = load_table(kKnownTable, 1);
  const std::pair<const char*, const char*> uses[] = {
      {"ID", "English"}, {"HELLO", "Hello"}, {"DUMMY1", "(spare)"}, {"N", "after"}, {"LAST", ""}};
  for (const auto& use : uses) {
    size_t i = 0;
    while (i < names.size() && names[i] != use.first) ++i;
    ASSERT_LT(i, english.size()) << use.first;
    EXPECT_EQ(english[i], use.second) << use.first;
  }
}

TEST(RuntimeLoader, RefusesWhatItCannotRead) {
  ScratchFolder folder;
  make_folder(folder / "sub");
  write_file(folder / "t.txt", "A\tx\n");
  int count = -1;
  EXPECT_EQ(tambril_load_strings((folder / "missing.txt").c_str(), 0, &count), nullptr);
  EXPECT_EQ(tambril_load_strings((folder / "sub").c_str(), 0, &count), nullptr);
  EXPECT_EQ(tambril_load_strings((folder / "t.txt").c_str(), -1, &count), nullptr);

  const EdgeCase bad_utf16[] = {
      {"high_surrogate_last", "\xff\xfeZ\0\x3d\xd8"s},
      {"high_surrogate_then_letter", "\xff\xfe\x3d\xd8Z\0"s},
      {"high_surrogate_twice", "\xff\xfe\x3d\xd8\x3d\xd8\x00\xde"s},
      {"low_surrogate_alone", "\xff\xfeZ\0\x00\xdeZ\0"s},
      {"low_surrogate_first", "\xff\xfe\x00\xde\x3d\xd8"s},
      {"lowest_low_surrogate_alone", "\xff\xfe\x00\xdc"s},
      {"highest_low_surrogate_alone", "\xff\xfe\xff\xdf"s},
      {"lowest_high_surrogate_last", "\xff\xfe\x00\xd8"s},
      {"highest_high_surrogate_then_letter", "\xff\xfe\xff\xdbZ\0"s},
      {"high_surrogate_then_past_the_lows", "\xff\xfe\x3d\xd8\x00\xe0"s},
      {"odd_byte_at_the_end", "\xff\xfeZ\0Z"s},
      {"odd_byte_after_a_pair", "\xff\xfe\x3d\xd8\x00\xde\n"s},
      {"odd_byte_after_the_mark", "\xff\xfe\n"},
      {"big_endian_high_surrogate_last", "\xfe\xff\0A\xd8\x3d"s},
      {"big_endian_low_surrogate_alone", "\xfe\xff\xde\x00\0A"s},
      {"big_endian_odd_byte", "\xfe\xff\0A\0"s},
  };
  for (const EdgeCase& bad : bad_utf16) {
    SCOPED_TRACE(bad.name);
    for (int column = 0; column < 2; ++column) {
      bool failed = false;
      load_table(bad.table, column, &failed);
      EXPECT_TRUE(failed) << "column " << column;
    }
  }
}

TEST(RuntimeLoader, MarkedTablesLoadAsTheirUtf8) {
  for (const std::string& table : utf8_tables(11, 150)) {
    SCOPED_TRACE(escaped(table));
    for (int column = 0; column < 3; ++column) {
      const Strings utf8 = load_table(table, column);
      for (Encoding encoding : {kUtf8Mark, kUtf16Le, kUtf16Be}) {
        EXPECT_EQ(load_table(encoded(table, encoding), column), utf8)
            << name_of(encoding) << ", column " << column;
      }
    }
  }
}

// With its mark, a table gives the header of its UTF-8 without one, byte
// for byte.
void check_marked_against_tool(const std::vector<Encoding>& encodings) {
  for (const std::string& table : utf8_tables(13, 8)) {
    SCOPED_TRACE(escaped(table));
    const std::string header = tool_header(table);
    for (Encoding encoding : encodings) {
      SCOPED_TRACE(name_of(encoding));
      EXPECT_EQ(check_against_tool(encoded(table, encoding)), header);
    }
  }
  // Only the first mark is one: a second is data of the first identifier.
  for (Encoding encoding : encodings) {
    SCOPED_TRACE(name_of(encoding));
    const std::string doubled = encoded("\xef\xbb\xbfQ\tx\n", encoding);
    check_against_tool(doubled);
    EXPECT_EQ(load_table(doubled, 0), Strings{"\xef\xbb\xbfQ"});
  }
}

TEST(RuntimeLoader, Utf8MarkLeavesTheHeaderAlone) {
  check_marked_against_tool({kUtf8Mark});
}

TEST(RuntimeLoader, Utf16TablesGiveTheUtf8Header) {
  check_marked_against_tool({kUtf16Le, kUtf16Be});
}

}  // namespace
