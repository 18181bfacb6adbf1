// Small tables that each show one rule of the table format, with the
// identifiers they must give ("" for a dummy entry) and, for a table that
// stops the run, the message after "<table>:".
#ifndef TAMBRIL_TESTS_EDGE_TABLES_H_
#define TAMBRIL_TESTS_EDGE_TABLES_H_

#include <initializer_list>
#include <string>
#include <vector>

#include "table_model.h"

// The parts one after another.
inline std::string joined(std::initializer_list<std::string> parts) {
  std::string all;
  for (const std::string& part : parts) all += part;
  return all;
}

struct EdgeTable {
  std::string name;
  std::string bytes;
  std::vector<std::string> ids;  // those before the fault, if there is one
  std::string fault;
};

inline std::vector<EdgeTable> edge_tables() {
  using std::string;
  const string utf8 =
      "MENU_FILE\tFile\r\n\tspare\r\n\xc3\x89T\xc3\x89\tsummer \xf0\x9f\x98\x80\r\n";
  const std::vector<string> utf8_ids = {"MENU_FILE", "", "\xc3\x89T\xc3\x89"};
  const string utf16_bounds =
      "\xc2\x80\n\xdf\xbf\n\xe0\xa0\x80\n\xef\xbf\xbf\n\xf0\x90\x80\x80\tx\n";
  return {
      {"empty", "", {}, ""},
      {"one_byte", "A", {"A"}, ""},
      {"one_row_lf", "A\n", {"A"}, ""},
      {"no_final_break", "AB", {"AB"}, ""},
      {"crlf_rows", "ABC\r\nDEF\r\n", {"ABC", "DEF"}, ""},
      {"other_columns_skipped", "ABC\tx\ty\r\nDEF\tq\r\n", {"ABC", "DEF"}, ""},
      {"dummies_numbered_apart", "\tx\r\nB\r\n\tz\r\n", {"", "B", ""}, ""},
      {"blank_lines_skipped", "A\r\n\r\n\r\nB\r\n", {"A", "B"}, ""},
      {"blank_first_line", "\r\nA\r\n", {"", "A"}, ""},
      {"cr_only", "A\rB\rC\r", {"A", "B", "C"}, ""},
      {"last_row_unterminated", "A\r\nB", {"A", "B"}, ""},
      {"last_row_unterminated_long", "A\r\nBC", {"A", "BC"}, ""},
      {"trailing_spaces_kept", "ab  \tx\n", {"ab  "}, ""},
      {"only_spaces_kept", "  \tx\n", {"  "}, ""},
      {"tab_at_end", "A\tB", {"A"}, ""},
      {"last_row_ends_in_tab", "A\nB\t", {"A", "B"}, ""},
      {"nul_cuts_identifier", string("A\0B-C\n", 6), {"A"}, ""},
      {"nul_first_is_dummy", string("\0A\nC\n", 5), {"", "C"}, ""},
      {"high_bytes_unchanged", "\xe9t\xe9\tx\r\n", {"\xe9t\xe9"}, ""},
      {"digits_first", "7UP\tx\r\n", {"7UP"}, ""},
      {"trailing_spaces_past_a_block",
       "A" + string(100, ' ') + "\tx\r\nB\r\n",
       {"A" + string(100, ' '), "B"},
       ""},
      {"long_identifier_then_spaces",
       string(100, 'x') + string(70, ' ') + "\nB\n",
       {string(100, 'x') + string(70, ' '), "B"},
       ""},
      {"spaces_then_a_name_past_a_block",
       "A\n" + string(3, 'x') + string(100, ' ') + "y\tt\n",
       {"A"},
       "2: \"" + string(3, 'x') + string(77, ' ') + "...\" is not a C name"},
      {"long_identifier_fault",
       "A\n" + string(200, 'x') + "=1\n",
       {"A"},
       "2: \"" + string(80, 'x') + "...\" is not a C name"},
      {"only_lf", "\n", {""}, ""},
      {"only_crlf", "\r\n", {""}, ""},
      {"only_cr", "\r", {""}, ""},
      {"text_columns_hold_anything", "A\t\"x, y\" = {1}; /* - */\r\n", {"A"}, ""},
      // Saved by spreadsheets and editors: the mark is no part of the text.
      {"utf8_mark", "\xef\xbb\xbf" + utf8, utf8_ids, ""},
      {"utf8_mark_alone", "\xef\xbb\xbf", {}, ""},
      {"utf8_mark_then_blank_line", "\xef\xbb\xbf\r\nA\r\n", {"", "A"}, ""},
      {"utf16le", utf16_file(utf8, false), utf8_ids, ""},
      {"utf16be", utf16_file(utf8, true), utf8_ids, ""},
      {"utf16_mark_alone", "\xff\xfe", {}, ""},
      {"utf16le_unpaired_high",
       utf16_file("A\r\nB\tx", false) + string("\x3d\xd8", 2),
       {},
       "2: invalid UTF-16: an unpaired surrogate"},
      {"utf16be_lone_low",
       utf16_file("A\rB\r\n\r\nC\t", true) + string("\xde\x00\x00x", 4),
       {},
       "4: invalid UTF-16: an unpaired surrogate"},
      // A low surrogate first is unpaired, even before another low one.
      {"utf16le_low_before_low",
       utf16_file("A\r\n", false) + string("\x00\xdc\x00\xdc", 4),
       {},
       "2: invalid UTF-16: an unpaired surrogate"},
      {"utf16_odd_byte",
       utf16_file("A\nB\n", false) + "x",
       {},
       "3: invalid UTF-16: an odd byte at the end"},
      // A lone CR, then CR LF: two line ends, not one.
      {"utf16_odd_byte_after_cr_crlf",
       utf16_file("\r\r\n", false) + "A",
       {},
       "3: invalid UTF-16: an odd byte at the end"},
      // The mark is told by its bytes alone: not a mark at all is data.
      {"utf8_mark_cut_short",
       "\xef\xbb"
       "A\r\n",
       {"\xef\xbb"
        "A"},
       ""},
      // What is not one C name stops the run at its line.
      {"comma", "A\r\nYES,NO\tOui,Non\r\nB\r\n", {"A"}, "2: \"YES,NO\" is not a C name"},
      {"saved_as_csv",
       "MENU_FILE,File\r\nMENU_EDIT,Edit\r\n",
       {},
       "1: \"MENU_FILE,File\" is not a C name"},
      {"assignment", "A\nX = 7\tx\n", {"A"}, "2: \"X = 7\" is not a C name"},
      {"leading_space", " ab \tx\n", {}, "1: \" ab \" is not a C name"},
      {"line_after_blank_lines", "A\r\n\r\n\n\rB-C\r\n", {"A"}, "5: \"B-C\" is not a C name"},
      {"quoted_cell_over_two_lines",
       "A\t\"two\r\nlines\"\r\nB\r\n",
       {"A"},
       "2: \"lines\\\"\" is not a C name"},
      {"control_byte_escaped", "A\x1a\tx\r\n", {}, "1: \"A\\x1a\" is not a C name"},
      {"escape_sequence_escaped",
       "A\x1b[2J\x7f\tx\r\n",
       {},
       "1: \"A\\x1b[2J\\x7f\" is not a C name"},
      {"quote_and_backslash_escaped", "\"A\\\"\tx\r\n", {}, "1: \"\\\"A\\\\\\\"\" is not a C name"},
      {"last_row_unterminated_fault", "A\nB{}", {"A"}, "2: \"B{}\" is not a C name"},
      {"long_identifier_cut",
       string(100, 'x') + "\xc3\xa9-" + "\r\n",
       {},
       "1: \"" + string(80, 'x') + "...\" is not a C name"},
      {"cut_before_a_whole_character",
       string(79, 'x') + "\xc3\xa9-" + "\r\n",
       {},
       "1: \"" + string(79, 'x') + "...\" is not a C name"},
      {"utf16_fault_line",
       utf16_file("A\r\nB\r\nC D\r\n", true),
       {"A", "B"},
       "3: \"C D\" is not a C name"},
      {"trailing_spaces_at_the_table_end", "A\tx\nB  ", {"A", "B  "}, ""},
      // The first and last characters of each UTF-8 length, the four-byte
      // ones from a surrogate pair.
      {"utf16le_each_length_at_its_bounds",
       utf16_file(utf16_bounds, false),
       {"\xc2\x80", "\xdf\xbf", "\xe0\xa0\x80", "\xef\xbf\xbf", "\xf0\x90\x80\x80"},
       ""},
      {"utf16be_each_length_at_its_bounds",
       utf16_file(utf16_bounds, true),
       {"\xc2\x80", "\xdf\xbf", "\xe0\xa0\x80", "\xef\xbf\xbf", "\xf0\x90\x80\x80"},
       ""},
      {"utf16le_high_surrogate_then_another",
       utf16_file("A\r\n", false) + string("\x3d\xd8\x3d\xd8\x41\x00", 6),
       {},
       "2: invalid UTF-16: an unpaired surrogate"},
      {"highest_control_byte_escaped", "A\x1f\tx\r\n", {}, "1: \"A\\x1f\" is not a C name"},
      {"nul_ends_the_shown_identifier",
       string("A-B\0C D\tx\r\n", 11),
       {},
       "1: \"A-B\" is not a C name"},
      {"identifier_of_80_bytes_shown_whole",
       string(79, 'x') + "-\r\n",
       {},
       "1: \"" + string(79, 'x') + "-\" is not a C name"},
  };
}

// Every kind of cell that is not a C name, at the first and at the last row,
// after every kind of line end: the run stops at the right line.
inline std::vector<EdgeTable> name_fault_tables() {
  struct Cell {
    const char* name;
    const char* bytes;
    const char* shown;
  };
  static const Cell kCells[] = {
      {"comma", "YES,NO", "YES,NO"},
      {"equals", "X=7", "X=7"},
      {"space", "TWO WORDS", "TWO WORDS"},
      {"hyphen", "MENU-FILE", "MENU-FILE"},
      {"quotes", "\"Q\"", "\\\"Q\\\""},
      {"braces", "A{}", "A{}"},
      {"slash", "A/B", "A/B"},
      {"control", "A\x01", "A\\x01"},
      {"dot", "A.B", "A.B"},
      {"semicolon", "A;B", "A;B"},
      {"parentheses", "A(B)", "A(B)"},
      {"hash", "A#B", "A#B"},
      {"backslash", "A\\B", "A\\\\B"},
      {"delete", "A\x7f", "A\\x7f"},
      {"space_first", " A", " A"},
      {"tab_after_space", "A B \t", "A B "},
  };
  static const struct {
    const char* name;
    const char* bytes;
  } kBreaks[] = {{"lf", "\n"}, {"crlf", "\r\n"}, {"cr", "\r"}};
  std::vector<EdgeTable> tables;
  for (const Cell& cell : kCells) {
    const std::string message = std::string("\"") + cell.shown + "\" is not a C name";
    for (const auto& line_end : kBreaks) {
      const std::string br = line_end.bytes;
      const std::string name = std::string(cell.name) + "_" + line_end.name;
      tables.push_back(
          {name + "_first_row", joined({cell.bytes, "\ttext", br, "B", br}), {}, "1: " + message});
      // After a blank line, with no line end after it.
      tables.push_back({name + "_last_row",
                        joined({"A\ttext", br, "B", br, br, cell.bytes, "\tx"}),
                        {"A", "B"},
                        "4: " + message});
    }
  }
  return tables;
}

#endif  // TAMBRIL_TESTS_EDGE_TABLES_H_
