// The fast row scanner against a plain, byte-at-a-time reading of the table
// format, on random tables: short and very long rows, every kind of line
// break, NUL and high bytes, and tables that end anywhere in a search step.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "writer.h"

namespace {

bool is_break(char c) {
  return c == '\r' || c == '\n';
}

// The format read literally: as if a nonempty table ended in one more line
// break, a row starts wherever the scan stands and runs to the first TAB or
// line break; its identifier is cut at a NUL; then the rest of the row and
// every line break after it are skipped.
void reference(const std::string& table, std::string* header, std::string* listing) {
  std::string t = table.empty() ? table : table + "\n";
  *header = "enum {\r\n";
  listing->clear();
  size_t p = 0;
  int dummy = 0;
  int number = 0;
  while (p + 1 < t.size()) {
    size_t e = p;
    while (e < t.size() - 1 && t[e] != '\t' && !is_break(t[e])) ++e;
    std::string id = t.substr(p, e - p);
    id = id.substr(0, id.find('\0'));
    if (id.empty()) {
      *header += "  TEXTSTR_DUMMY" + std::to_string(dummy++) + ",\r\n";
    } else {
      *header += "  TEXTSTR_" + id + ",\r\n";
    }
    char prefix[32];
    snprintf(prefix, sizeof prefix, " %3d) ", number++);
    *listing += prefix + id + "\r\n";
    while (e < t.size() && !is_break(t[e])) ++e;
    while (e < t.size() && is_break(t[e])) ++e;
    p = e;
  }
  *header += "  TEXTSTR_MAX\r\n};\r\n";
}

bool append(void* context, const char* data, size_t size) {
  static_cast<std::string*>(context)->append(data, size);
  return true;
}

void fast(const std::string& table, size_t buffer_size, bool wide, std::string* header,
          std::string* listing) {
  // The table in a block of exactly its size, so reading past it shows.
  std::vector<char> block(table.begin(), table.end());
  std::vector<char> header_buffer(buffer_size), listing_buffer(buffer_size);
  Sink h, l;
  sink_init(&h, header_buffer.data(), buffer_size, append, header);
  sink_init(&l, listing_buffer.data(), buffer_size, append, listing);
  convert_table_searching(block.data(), static_cast<int64_t>(block.size()), &h, &l, wide);
  sink_flush(&h);
  sink_flush(&l);
}

std::string random_table(std::mt19937* rng, size_t rows, size_t long_row) {
  static const std::string kText = "abcXYZ _-.\xc3\xa9\x1a";
  static const char* const kBreaks[] = {"\r\n", "\n", "\r", "\r\n\r\n", "\n\n\n", "\r\r\n"};
  std::uniform_int_distribution<int> percent(0, 99);
  std::string table;
  for (size_t r = 0; r < rows; ++r) {
    size_t id_size = percent(*rng) < 10 ? 0 : 1 + static_cast<size_t>(percent(*rng) % 40);
    if (long_row && percent(*rng) < 3) id_size = long_row;
    for (size_t i = 0; i < id_size; ++i) table += kText[(*rng)() % kText.size()];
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

void expect_same(const std::string& table, size_t buffer_size) {
  std::string want_header, want_listing;
  reference(table, &want_header, &want_listing);
  for (bool wide : {false, true}) {
    std::string header, listing;
    fast(table, buffer_size, wide, &header, &listing);
    ASSERT_EQ(header, want_header) << "wide " << wide << ", buffer " << buffer_size;
    ASSERT_EQ(listing, want_listing) << "wide " << wide << ", buffer " << buffer_size;
  }
}

TEST(ReferenceComparison, EveryLengthOfAShortTable) {
  // Cut at every length, so the end falls in every position of a 16- and
  // a 32-byte step.
  std::mt19937 rng(7);
  const std::string table = random_table(&rng, 40, 0) + "LAST_ROW\ttext";
  for (size_t size = 0; size <= table.size(); ++size) expect_same(table.substr(0, size), 64);
}

TEST(ReferenceComparison, RandomTables) {
  std::mt19937 rng(20261220);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    size_t buffer_size = round % 3 == 0 ? 7 : (round % 3 == 1 ? 4096 : 1 << 20);
    expect_same(random_table(&rng, 1 + rng() % 200, 0), buffer_size);
  }
}

TEST(ReferenceComparison, RowsLongerThanAnyBuffer) {
  std::mt19937 rng(99);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    expect_same(random_table(&rng, 60, (3 << 20) + 5), 1 << 20);
  }
}

}  // namespace
