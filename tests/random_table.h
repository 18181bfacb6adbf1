// Random tables for comparing the scanner with the model: short and very
// long rows, every kind of line break, NUL and high bytes, ending anywhere.
#ifndef TAMBRIL_TESTS_RANDOM_TABLE_H_
#define TAMBRIL_TESTS_RANDOM_TABLE_H_

#include <cstddef>
#include <random>
#include <string>

// rows rows; with long_row, about one in thirty identifiers is that long.
// Identifiers are C names, some with trailing spaces; in about half of the
// tables one row, anywhere, has a byte that is not, which stops the scan.
inline std::string random_table(std::mt19937* rng, size_t rows, size_t long_row) {
  static const std::string kText = "abcXYZ _-.\xc3\xa9\x1a";
  static const std::string kName = "abcXYZ_09\xc3\xa9";
  static const std::string kNotName = " -.,=\x1a\"";
  const size_t fault_row = (*rng)() % (2 * rows + 1);
  static const char* const kBreaks[] = {"\r\n", "\n", "\r", "\r\n\r\n", "\n\n\n", "\r\r\n"};
  std::uniform_int_distribution<int> percent(0, 99);
  std::string table;
  for (size_t r = 0; r < rows; ++r) {
    // Mostly short identifiers; some around one and two blocks long, where
    // the scanner looks across into the next block or beyond it.
    int kind = percent(*rng);
    size_t id_size = kind < 10   ? 0
                     : kind < 85 ? 1 + static_cast<size_t>(percent(*rng) % 40)
                                 : 1 + static_cast<size_t>((*rng)() % 160);
    if (long_row && percent(*rng) < 3) id_size = long_row;
    std::string id;
    for (size_t i = 0; i < id_size; ++i) id += kName[(*rng)() % kName.size()];
    if (r == fault_row && id_size > 0)
      id[(*rng)() % id_size] = kNotName[(*rng)() % kNotName.size()];
    if (percent(*rng) < 5) id += std::string(1 + (*rng)() % 3, ' ');
    table += id;
    if (percent(*rng) < 5) table += '\0' + std::string("after nul");
    int columns = percent(*rng) % 3;
    for (int c = 0; c < columns; ++c) {
      table += '\t';
      size_t text = static_cast<size_t>(percent(*rng)) * (long_row && percent(*rng) < 3 ? 997 : 1);
      for (size_t i = 0; i < text; ++i) table += kText[(*rng)() % kText.size()];
    }
    table += kBreaks[(*rng)() % 6];
  }
  // End anywhere: inside the last row, on a TAB, after a break.
  if (!table.empty() && percent(*rng) < 70) table.resize((*rng)() % table.size());
  return table;
}

#endif  // TAMBRIL_TESTS_RANDOM_TABLE_H_
