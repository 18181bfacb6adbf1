/*
 * Runs table conversion into sinks that drain to strings and compares the header and listing with
 * text built from the expected ids. The conversion tests share one helper, which flushes both
 * sinks before the strings are compared. The last test drives a sink directly with a drain that
 * starts failing.
 */
#include "writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edge_tables.h"
#include "expected_output.h"

namespace {

bool append_to_string(void* context, const char* data, size_t size) {
  static_cast<std::string*>(context)->append(data, size);
  return true;
}

// Converts with sinks of the given buffer size, small ones forcing every
// piece of output through the overflow path.
void convert(const std::string& table, size_t buffer_size, std::string* header,
             std::string* listing) {
  std::vector<char> header_buffer(buffer_size), listing_buffer(buffer_size);
  Sink header_sink, listing_sink;
  sink_init(&header_sink, header_buffer.data(), buffer_size, append_to_string, header);
  sink_init(&listing_sink, listing_buffer.data(), buffer_size, append_to_string, listing);
  convert_table(table.data(), static_cast<int64_t>(table.size()), &header_sink,
                listing ? &listing_sink : nullptr);
  // Output still held in the buffers reaches the strings only here. A failed ASSERT returns from
  // this helper alone, so the calling test goes on to its comparisons.
  ASSERT_TRUE(sink_flush(&header_sink));
  ASSERT_TRUE(sink_flush(&listing_sink));
}

TEST(ConvertTable, EdgeTables) {
  for (const EdgeTable& edge : edge_tables()) {
    for (size_t buffer_size : {size_t{1}, size_t{5}, size_t{1} << 16}) {
      SCOPED_TRACE(std::string(edge.name) + " buffer " + std::to_string(buffer_size));
      std::string header, listing;
      convert(edge.bytes, buffer_size, &header, &listing);
      EXPECT_EQ(header, header_for(edge.ids));
      EXPECT_EQ(listing, listing_for(edge.ids));

      // Leaving out the listing must not change the header.
      std::string quiet_header;
      convert(edge.bytes, buffer_size, &quiet_header, nullptr);
      EXPECT_EQ(quiet_header, header);
    }
  }
}

TEST(ConvertTable, LeavesTableUnchanged) {
  std::string table = "ABC\tx\r\n\tq\r\nD";
  const std::string before = table;
  std::string header, listing;
  convert(table, 4, &header, &listing);
  EXPECT_EQ(table, before);
}

TEST(ConvertTable, ListingNumbersWidenPastThreeDigits) {
  std::string table;
  std::vector<std::string> ids;
  for (int i = 0; i < 1005; ++i) {
    // Rows 0, 7, ... 1001 get an empty id, 144 in all, so dummy names counted from 0 end at 143.
    ids.push_back(i % 7 == 0 ? "" : "S" + std::to_string(i));
    table += ids.back() + "\ttext\r\n";
  }
  std::string header, listing;
  convert(table, 1 << 12, &header, &listing);
  EXPECT_EQ(header, header_for(ids));
  EXPECT_EQ(listing, listing_for(ids));
  EXPECT_NE(listing.find("\r\n 1004) S1004\r\n"), std::string::npos);
  EXPECT_NE(header.find("  TEXTSTR_DUMMY143,\r\n"), std::string::npos);
}

TEST(ConvertTable, IdentifierLongerThanBuffer) {
  std::string id(100000, 'x');
  std::string header;
  // The second id ends the table with no tab or line end after it.
  convert(id + "\tvalue\r\n" + id, 4096, &header, nullptr);
  EXPECT_EQ(header, header_for({id, id}));
}

bool fail_after_first(void* context, const char*, size_t) {
  int* calls = static_cast<int*>(context);
  // The count rises on failing calls too, so it records every drain attempt.
  return (*calls)++ == 0;
}

TEST(Sink, FirstFailedDrainFailsTheSinkAndStopsDraining) {
  char buffer[8];
  int calls = 0;
  Sink sink;
  sink_init(&sink, buffer, sizeof buffer, fail_after_first, &calls);
  for (int i = 0; i < 100; ++i) sink_put(&sink, "abcdef", 6);
  EXPECT_FALSE(sink_flush(&sink));
  // The 600 bytes put would need many drains of an 8-byte buffer; one success and one failure must
  // be the last, even with the flush.
  EXPECT_EQ(calls, 2);
}

}  // namespace
