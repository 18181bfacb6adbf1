// The row scanner against the model of the table format: the edge tables,
// then random tables with short and very long rows, every kind of line
// break, NUL and high bytes, ending anywhere in a block, through every kernel
// the processor has.

#include "scanner.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

#include "block_masks.h"
#if defined(TAMBRIL_HAVE_X86_KERNELS)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "edge_tables.h"
#include "in_memory.h"
#include "random_table.h"
#include "table_model.h"
#include "table_text.h"

namespace {

class EveryKernel : public ::testing::TestWithParam<ScanKernel> {
 protected:
  void SetUp() override {
    if (!scan_kernel_supported(GetParam())) GTEST_SKIP() << "not on this processor";
  }
};

std::string kernel_name(const ::testing::TestParamInfo<ScanKernel>& info) {
  return scan_kernel_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Scanner, EveryKernel,
                         ::testing::Values(kScanPlain, kScanSse2, kScanAvx2, kScanAvx512),
                         kernel_name);

// What the processor and the system report for a kernel, read here with
// CPUID and XGETBV themselves rather than through the compiler's feature
// tests that the scanner uses.
bool processor_reports(ScanKernel kernel) {
  if (kernel == kScanPlain) return true;
#if defined(TAMBRIL_HAVE_X86_KERNELS)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  bool sse2 = (edx >> 26) & 1;
  if (kernel == kScanSse2) return sse2;
  // AVX state saved by the system: OSXSAVE, then XMM and YMM in XCR0.
  bool osxsave = (ecx >> 27) & 1;
  bool avx = (ecx >> 28) & 1;
  if (!osxsave || !avx) return false;
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 6) != 6) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  bool avx2 = ((ebx >> 5) & 1) && ((ebx >> 3) & 1) && ((ebx >> 8) & 1);  // and BMI1, BMI2
  if (kernel == kScanAvx2) return avx2;
#if defined(TAMBRIL_HAVE_AVX512_KERNEL)
  // AVX-512 F, BW and VBMI; the mask registers and the upper ZMM state
  // saved by the system too.
  bool avx512 =
      ((ebx >> 16) & 1) && ((ebx >> 30) & 1) && ((ecx >> 1) & 1) && (xcr0_low & 0xe0) == 0xe0;
  return kernel == kScanAvx512 && avx2 && avx512;
#else
  return false;
#endif
#else
  return false;
#endif
}

TEST(Scanner, KernelsAreThoseTheProcessorReports) {
  // A kernel taken for missing is never tested and never used; one taken
  // for present where it is not crashes the tool.
  ScanKernel highest = kScanPlain;
  for (int k = 0; k < kScanKernelCount; ++k) {
    ScanKernel kernel = static_cast<ScanKernel>(k);
    EXPECT_EQ(scan_kernel_supported(kernel), processor_reports(kernel)) << scan_kernel_name(kernel);
    if (processor_reports(kernel)) highest = kernel;
  }
  // Each kernel is faster than the ones before it.
  EXPECT_EQ(best_scan_kernel(), highest) << scan_kernel_name(best_scan_kernel());
}

// The tool's reading of a table file's encoding: its text, or "" with the
// fault and its line. A converted table's block, which the tool never frees,
// is freed here, so that leak checkers watch the rest.
std::string tool_text(const std::string& file, TextFault* fault, int64_t* line) {
  TableText got = table_text(file.data(), static_cast<int64_t>(file.size()));
  *fault = got.fault;
  *line = got.fault_line;
  if (got.fault != kTextFine) return "";
  std::string text(got.bytes, static_cast<size_t>(got.size));
  if (got.bytes < file.data() || got.bytes > file.data() + file.size()) {
    free(const_cast<char*>(got.bytes));
  }
  return text;
}

// Compares header, listing and the fault, with and without the listing,
// with the model: the entries up to the first identifier that is not a C
// name, and there the scan stops.
void expect_model(const std::string& table, size_t buffer_size, ScanKernel kernel) {
  std::vector<TableRow> rows = table_rows(table);
  size_t bad = 0;
  while (bad < rows.size() && is_c_name(rows[bad].id)) ++bad;
  std::vector<std::string> ids;
  for (size_t i = 0; i < bad; ++i) ids.push_back(rows[i].id);
  std::string want_header = header_for(ids);
  if (bad < rows.size()) want_header.resize(want_header.size() - strlen("  TEXTSTR_MAX\r\n};\r\n"));
  // The table in a block of exactly its size, so reading past it shows.
  std::vector<char> block(table.begin(), table.end());
  for (bool with_listing : {true, false}) {
    Converted got = convert_in_memory(block.data(), static_cast<int64_t>(block.size()), buffer_size,
                                      kernel, with_listing);
    ASSERT_TRUE(got.flushed);
    ASSERT_TRUE(got.within_buffers) << "buffer " << buffer_size;
    ASSERT_EQ(got.header, want_header) << "buffer " << buffer_size;
    ASSERT_EQ(got.listing, with_listing ? listing_for(ids) : "") << "buffer " << buffer_size;
    if (bad == rows.size()) {
      ASSERT_EQ(got.fault, -1);
      continue;
    }
    ASSERT_GE(got.fault, 0);
    ASSERT_EQ(table_line_at(block.data(), got.fault), rows[bad].line);
    ASSERT_EQ(table.compare(static_cast<size_t>(got.fault), rows[bad].id.size(), rows[bad].id), 0);
  }
}

TEST_P(EveryKernel, EdgeTables) {
  std::vector<EdgeTable> tables = edge_tables();
  for (const EdgeTable& table : name_fault_tables()) tables.push_back(table);
  for (const EdgeTable& edge : tables) {
    SCOPED_TRACE(edge.name);
    // The model itself must read these as the format says.
    std::string text, fault;
    if (!table_file_text(edge.bytes, &text, &fault)) {
      EXPECT_EQ(fault, edge.fault);
      EXPECT_TRUE(edge.ids.empty());
      continue;
    }
    TableOutcome outcome = table_outcome(text);
    ASSERT_EQ(outcome.ids, edge.ids);
    ASSERT_EQ(outcome.fault, edge.fault);
    // And the tool's reading of the file's encoding gives the same text.
    TextFault text_fault;
    int64_t line;
    ASSERT_EQ(tool_text(edge.bytes, &text_fault, &line), text);
    ASSERT_EQ(text_fault, kTextFine);
    for (size_t buffer_size : {size_t{1}, size_t{5}, size_t{1} << 16}) {
      expect_model(text, buffer_size, GetParam());
    }
    // After enough rows that the scan is in its fast stretch there.
    std::string before;
    for (int i = 0; i < 300; ++i) before += "ROW" + std::to_string(i) + "\tt\r\n";
    expect_model(before + text, 1 << 16, GetParam());
    expect_model(joined({before, text, "\n", before}), 1 << 16, GetParam());
  }
}

TEST(TableText, Utf16ThatDoesNotConvertNamesItsLine) {
  for (const EdgeTable& edge : edge_tables()) {
    std::string text, fault;
    if (table_file_text(edge.bytes, &text, &fault)) continue;
    SCOPED_TRACE(edge.name);
    TextFault got;
    int64_t line;
    tool_text(edge.bytes, &got, &line);
    ASSERT_NE(got, kTextFine);
    const char* what = got == kTextOddByte ? ": invalid UTF-16: an odd byte at the end"
                                           : ": invalid UTF-16: an unpaired surrogate";
    EXPECT_EQ(std::to_string(line) + what, fault);
  }
}

TEST(TableText, Utf16EveryCharacterKind) {
  // One, two, three and four bytes of UTF-8, the last as a surrogate pair,
  // at every place in a table longer than a block.
  std::string text;
  const char* const kChars[] = {"A",
                                "\xc3\xa9",
                                "\xe2\x82\xac",
                                "\xf0\x9f\x98\x80",
                                "\xef\xbf\xbf",
                                "\xf4\x8f\xbf\xbf",
                                "\xed\x9f\xbf",
                                "\xee\x80\x80"};
  for (int i = 0; i < 200; ++i) text += std::string(kChars[i % 8]) + (i % 5 == 4 ? "\r\n" : "\t");
  for (bool big_endian : {false, true}) {
    std::string file = utf16_file(text, big_endian);
    TextFault fault;
    int64_t line;
    EXPECT_EQ(tool_text(file, &fault, &line), text);
    EXPECT_EQ(fault, kTextFine);
  }
}

TEST_P(EveryKernel, ListingNumbersWidenPastThreeDigits) {
  std::string table;
  for (int i = 0; i < 1005; ++i) table += (i % 7 == 0 ? "" : "S" + std::to_string(i)) + "\tt\r\n";
  Converted got = convert_in_memory(table, 1 << 12, GetParam(), true);
  EXPECT_NE(got.listing.find("\r\n 1004) S1004\r\n"), std::string::npos);
  EXPECT_NE(got.header.find("  TEXTSTR_DUMMY143,\r\n"), std::string::npos);
  expect_model(table, 1 << 12, GetParam());
}

TEST_P(EveryKernel, EveryByteValueInIdentifiersAndText) {
  // Rows of eight bytes, so that each value falls in many places of a block;
  // bytes that only look like an end byte in part must not count as one.
  // Each value in a table of its own, after enough rows that the scan is in
  // its fast stretch there, and in a short one.
  std::string before;
  for (int i = 0; i < 400; ++i) before += "ROW" + std::to_string(i) + "\tt\r\n";
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    char c = static_cast<char>(b);
    const std::string byte(1, c);
    std::string rows = joined({"A", byte, "B\tt", byte, "\r\n", byte, byte, "\t\n"});
    expect_model(rows, 1 << 16, GetParam());
    expect_model(joined({before, rows, before}), 1 << 16, GetParam());
  }
}

TEST_P(EveryKernel, OtherByteAtEveryPlaceOfAnIdentifier) {
  // Identifiers of every length past two 32-byte halves, each with one byte
  // that is not a name byte at each place, and with trailing spaces, in the
  // fast stretch of the scan and at the end of the table.
  std::string before;
  for (int i = 0; i < 400; ++i) before += "ROW" + std::to_string(i) + "\tt\r\n";
  for (size_t size = 1; size <= 70; ++size) {
    for (size_t place = 0; place < size; ++place) {
      std::string id(size, 'x');
      id[place] = place % 2 ? '-' : ' ';
      std::string row = id + "\tt\r\n";
      expect_model(joined({before, row, before}), 1 << 16, GetParam());
      expect_model(before + row, 1 << 16, GetParam());
    }
  }
}

TEST_P(EveryKernel, IdentifierLongerThanBuffer) {
  std::string id(100000, 'x');
  Converted got = convert_in_memory(id + "\tvalue\r\n" + id, 4096, GetParam(), false);
  EXPECT_EQ(got.header, header_for({id, id}));
}

#if !defined(_WIN32)
TEST_P(EveryKernel, ReadsATableOnAReadOnlyPage) {
  // Any write to the table would fault here.
  const std::string table = "ABC\tx\r\n\tq\r\nD";
  long page = sysconf(_SC_PAGESIZE);
  void* block = mmap(nullptr, 2 * static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  // At the end of a page before one that cannot be read, so that reading
  // past the table faults too.
  char* start = static_cast<char*>(block) + page - static_cast<long>(table.size());
  std::copy(table.begin(), table.end(), start);
  ASSERT_EQ(mprotect(block, static_cast<size_t>(page), PROT_READ), 0);
  ASSERT_EQ(mprotect(static_cast<char*>(block) + page, static_cast<size_t>(page), PROT_NONE), 0);
  // A tiny buffer puts every entry through the sink; a large one copies
  // identifiers into it.
  for (size_t buffer_size : {size_t{4}, size_t{1} << 16}) {
    Converted got =
        convert_in_memory(start, static_cast<int64_t>(table.size()), buffer_size, GetParam(), true);
    EXPECT_EQ(got.header, header_for({"ABC", "", "D"})) << buffer_size;
  }
  munmap(block, 2 * static_cast<size_t>(page));
}
#endif

TEST_P(EveryKernel, EveryLengthOfAShortTable) {
  // Cut at every length, so the end falls in every position of a block.
  std::mt19937 rng(7);
  const std::string table = random_table(&rng, 40, 0) + "LAST_ROW\ttext";
  for (size_t size = 0; size <= table.size(); ++size) {
    expect_model(table.substr(0, size), 64, GetParam());
  }
}

TEST_P(EveryKernel, RandomTables) {
  std::mt19937 rng(20261220);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    size_t buffer_size = round % 3 == 0 ? 7 : (round % 3 == 1 ? 4096 : 1 << 20);
    expect_model(random_table(&rng, 1 + rng() % 200, 0), buffer_size, GetParam());
  }
}

TEST_P(EveryKernel, LargeRandomTables) {
  // Long enough that most blocks are walked without the checks of the last
  // few kilobytes, and through many refills of the buffer.
  std::mt19937 rng(2026);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    size_t buffer_size = round % 2 == 0 ? 4096 : 1 << 20;
    expect_model(random_table(&rng, 4000, 0), buffer_size, GetParam());
  }
}

TEST_P(EveryKernel, DummyNumbersCarryIntoEveryPlace) {
  // Past 9, 99, 999 and 9999, in runs of empty identifiers and mixed with
  // named rows at random.
  std::mt19937 rng(12);
  std::string table;
  for (int i = 0; i < 24000; ++i) {
    bool named = i > 12000 && rng() % 4 == 0;
    table += (named ? "N" + std::to_string(i) : "") + "\tt\r\n";
  }
  Converted got = convert_in_memory(table, 1 << 20, GetParam(), false);
  EXPECT_NE(got.header.find("  TEXTSTR_DUMMY9,\r\n  TEXTSTR_DUMMY10,\r\n"), std::string::npos);
  EXPECT_NE(got.header.find("  TEXTSTR_DUMMY9999,\r\n  TEXTSTR_DUMMY10000,\r\n"),
            std::string::npos);
  for (size_t buffer_size : {size_t{4096}, size_t{1} << 20}) {
    expect_model(table, buffer_size, GetParam());
  }
}

TEST_P(EveryKernel, RowsAtEveryPlaceOfAChunkBoundary) {
  // The scan takes the table in 2048-byte chunks, each by the block walk
  // where the chunk before held many rows, or row by row where it held few:
  // an identifier of every telling length, or a name fault, starts at every
  // place around a boundary, after close rows and after far-apart ones, and
  // is followed by rows of either kind.
  const std::string close_rows = [] {
    std::string rows;
    for (int i = 0; rows.size() < 4096; ++i) rows += "S" + std::to_string(i) + "\tt\r\n";
    return rows;
  }();
  const std::string far_row = "FAR\t" + std::string(300, 'w') + "\r\n";
  for (const char* before : {"close", "far"}) {
    for (size_t length : std::vector<size_t>{0, 1, 63, 64, 65, 100, 128, 129, 300}) {
      for (const char* end : {"\tt\r", "  \n", "-x\r\n", ""}) {
        for (size_t place = 4096 - 130; place <= 4096 + 2; ++place) {
          std::string table;
          if (before[0] == 'c') {
            table = close_rows.substr(0, close_rows.rfind('\n', place - 1) + 1);
          } else {
            while (table.size() + far_row.size() <= place) table += far_row;
          }
          // A last row of text up to the place.
          table +=
              "P\t" + std::string(place - table.size() > 4 ? place - table.size() - 4 : 0, 'p');
          table += "\r\n";
          table += std::string(length, 'I') + end;
          // Then the table ends, or goes on with rows of the other kind.
          if (*end) table += before[0] == 'c' ? far_row + far_row : close_rows.substr(0, 300);
          expect_model(table, 1 << 16, GetParam());
        }
      }
    }
  }
}

TEST_P(EveryKernel, TablesThatChangeTheirRowsAsTheyGoOn) {
  // Stretches of close rows and of far-apart ones, of random rows and of
  // long identifiers, so that the scan changes its way in every order.
  std::mt19937 rng(31);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    std::string table;
    while (table.size() < 120000) {
      switch (rng() % 4) {
        case 0:
          for (int i = 0, n = 100 + static_cast<int>(rng() % 3000); i < n; ++i) {
            table += "S" + std::to_string(i) + "\tt\r\n";
          }
          break;
        case 1:
          for (int i = 0, n = 1 + static_cast<int>(rng() % 60); i < n; ++i) {
            table += std::string(rng() % 130, 'F') + "\t" + std::string(100 + rng() % 500, 'w') +
                     (rng() % 2 ? "\r\n" : "\n");
          }
          break;
        case 2:
          table += random_table(&rng, 1 + rng() % 400, 0);
          table += "\n";
          break;
        default:
          table += std::string(1 + rng() % 9000, 'L') + "\tlong\r\n";
          break;
      }
    }
    for (size_t buffer_size : {size_t{7}, size_t{4096}, size_t{1} << 20}) {
      expect_model(table, buffer_size, GetParam());
    }
  }
}

TEST_P(EveryKernel, LongEntriesNearTheBufferEndAmongFarRows) {
  // Rows far apart with short identifiers, so that the next chunk is taken
  // row by row; in it one entry much longer than the others (a long
  // identifier, or a name with many trailing spaces), or only identifiers
  // as long as the two windows hold, at every place of a nearly full buffer.
  auto far_rows = [](size_t id_size) {
    std::string rows;
    for (int i = 0; i < 16; ++i) {
      std::string row = "R" + std::to_string(i) + std::string(id_size, 'i') + "\t";
      rows += row + std::string(256 - row.size() - 2, 'w') + "\r\n";
    }
    return rows;
  };
  const std::string short_ids = far_rows(0);
  std::vector<std::string> tables;
  for (const std::string& long_id : {std::string(3000, 'I'), "N" + std::string(3000, ' ')}) {
    tables.push_back(joined({short_ids, long_id, "\tt\r\n", short_ids, short_ids}));
  }
  tables.push_back(joined({short_ids, far_rows(124), short_ids}));
  for (const std::string& table : tables) {
    for (size_t buffer_size = 2048; buffer_size <= 4096; buffer_size += 3) {
      expect_model(table, buffer_size, GetParam());
    }
  }
}

TEST_P(EveryKernel, RowsLongerThanAnyBuffer) {
  std::mt19937 rng(99);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    expect_model(random_table(&rng, 60, (3 << 20) + 5), 1 << 20, GetParam());
  }
}

}  // namespace
