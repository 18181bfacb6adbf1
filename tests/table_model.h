// The one model of the table format and of what the tool prints and writes,
// built the plain way for comparisons. Every test and the fuzz target use it.
#ifndef TAMBRIL_TESTS_TABLE_MODEL_H_
#define TAMBRIL_TESTS_TABLE_MODEL_H_

#include <string>
#include <vector>

// "a\nb\n" with every LF written as CR LF.
std::string crlf(const std::string& text);

// The identifiers of a table's entries, "" standing for a dummy entry, read
// off the format's description: a nonempty table is taken to end in a line
// break; it is cut into lines at every run of CR and LF bytes; the first
// line, even if blank, and every other line is one entry, whose identifier
// is the line up to its first TAB, up to its first NUL.
std::vector<std::string> table_identifiers(const std::string& table);

// The header the tool writes for these identifiers.
std::string header_for(const std::vector<std::string>& ids);
// The verbose listing lines for these identifiers.
std::string listing_for(const std::vector<std::string>& ids);

// The banner and usage text, as the tool prints it.
std::string usage_text();

#endif  // TAMBRIL_TESTS_TABLE_MODEL_H_
