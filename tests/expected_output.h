// What the tool prints and writes, built the plain way for comparisons.
#ifndef TAMBRIL_TESTS_EXPECTED_OUTPUT_H_
#define TAMBRIL_TESTS_EXPECTED_OUTPUT_H_

#include <string>
#include <vector>

// "a\nb\n" with every LF written as CR LF.
std::string crlf(const std::string& text);

// The header the tool writes for these identifiers, "" standing for a
// dummy entry.
std::string header_for(const std::vector<std::string>& ids);
// The verbose listing lines for these identifiers.
std::string listing_for(const std::vector<std::string>& ids);

// The banner and usage text, as the tool prints it.
std::string usage_text();

#endif  // TAMBRIL_TESTS_EXPECTED_OUTPUT_H_
