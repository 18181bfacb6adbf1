// Small tables that each show one rule of the table format, with the
// identifiers they must give ("" for a dummy entry).
#ifndef TAMBRIL_TESTS_EDGE_TABLES_H_
#define TAMBRIL_TESTS_EDGE_TABLES_H_

#include <string>
#include <vector>

struct EdgeTable {
  const char* name;
  std::string bytes;
  std::vector<std::string> ids;
};

inline std::vector<EdgeTable> edge_tables() {
  using std::string;
  return {
      {"empty", "", {}},
      {"one_byte", "A", {"A"}},
      {"one_row_lf", "A\n", {"A"}},
      {"no_final_break", "AB", {"AB"}},
      {"crlf_rows", "ABC\r\nDEF\r\n", {"ABC", "DEF"}},
      {"other_columns_skipped", "ABC\tx\ty\r\nDEF\tq\r\n", {"ABC", "DEF"}},
      {"dummies_numbered_apart", "\tx\r\nB\r\n\tz\r\n", {"", "B", ""}},
      {"blank_lines_skipped", "A\r\n\r\n\r\nB\r\n", {"A", "B"}},
      {"blank_first_line", "\r\nA\r\n", {"", "A"}},
      {"cr_only", "A\rB\rC\r", {"A", "B", "C"}},
      {"last_row_unterminated", "A\r\nB", {"A", "B"}},
      {"last_row_unterminated_long", "A\r\nBC", {"A", "BC"}},
      {"spaces_kept", " ab \tx\n", {" ab "}},
      {"tab_at_end", "A\tB", {"A"}},
      {"last_row_ends_in_tab", "A\nB\t", {"A", "B"}},
      {"nul_cuts_identifier", string("A\0B\n", 4), {"A"}},
      {"nul_first_is_dummy", string("\0A\nC\n", 5), {"", "C"}},
      {"high_bytes_unchanged", "\xe9t\xe9\tx\r\n", {"\xe9t\xe9"}},
      {"only_lf", "\n", {""}},
      {"only_crlf", "\r\n", {""}},
      {"only_cr", "\r", {""}},
      {"ctrl_z_is_data", "A\x1a\tx\r\nB\r\n", {"A\x1a", "B"}},
  };
}

#endif  // TAMBRIL_TESTS_EDGE_TABLES_H_
