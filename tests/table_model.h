// The one model of the table format and of what the tool prints and writes,
// built the plain way for comparisons. Every test and the fuzz target use it.
#ifndef TAMBRIL_TESTS_TABLE_MODEL_H_
#define TAMBRIL_TESTS_TABLE_MODEL_H_

#include <string>
#include <vector>

// "a\nb\n" with every LF written as CR LF.
std::string crlf(const std::string& text);

// A row of a table: its identifier, "" standing for a dummy entry, and the
// line it starts on as an editor numbers it (from 1; LF, CR LF and a lone CR
// each end a line).
struct TableRow {
  std::string id;
  long long line;
};

// The rows of a table, read off the format's description: a nonempty table
// is taken to end in a line break; it is cut into lines at every run of CR
// and LF bytes; the first line, even if blank, and every other line is one
// entry, whose identifier is the line up to its first TAB, up to its first
// NUL.
std::vector<TableRow> table_rows(const std::string& table);
std::vector<std::string> table_identifiers(const std::string& table);

// Whether TEXTSTR_ and the identifier make one C name: ASCII letters, digits,
// '_' and bytes above 127, then nothing or spaces only.
bool is_c_name(const std::string& id);

// What the tool makes of a table's text (after the mark): the entries it
// writes, and for the first identifier that is not a C name, which stops
// the run before its entry, the message after "<table>:".
struct TableOutcome {
  std::vector<std::string> ids;
  std::string fault;  // "" when every identifier is a C name
};
TableOutcome table_outcome(const std::string& text);

// A table file's text as the tool reads it: past a UTF-8 mark, or UTF-16
// with its mark in either byte order converted to UTF-8. False, with the
// message after "<table>:", for UTF-16 that does not convert exactly.
bool table_file_text(const std::string& file, std::string* text, std::string* fault);

// The same text saved as UTF-16 with its mark, as spreadsheets save
// "Unicode text"; the text must be valid UTF-8.
std::string utf16_file(const std::string& text, bool big_endian);

// What a run "tambril <path> <destination> [/verbose]" prints for this
// table file, its exit status and the header it writes ("" when it leaves
// the destination alone).
struct RunModel {
  std::string out;
  int status;
  std::string header;
};
RunModel run_model(const std::string& path, const std::string& file, bool verbose);

// The header the tool writes for these identifiers.
std::string header_for(const std::vector<std::string>& ids);
// The verbose listing lines for these identifiers.
std::string listing_for(const std::vector<std::string>& ids);

// The banner and usage text, as the tool prints it.
std::string usage_text();

#endif  // TAMBRIL_TESTS_TABLE_MODEL_H_
