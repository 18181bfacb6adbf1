// The row scanner and header writer on an in-memory table, without files.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "scanner.h"

namespace {

std::string make_table(size_t rows) {
  std::string table;
  for (size_t i = 0; i < rows; ++i) {
    if (i % 50 != 49) table += "STR_DIALOG_" + std::to_string(i);
    table +=
        "\tPlease try again later\tVeuillez r\xc3\xa9"
        "essayer plus tard\r\n";
  }
  return table;
}

bool discard(void*, const char*, size_t) {
  return true;
}

void convert(benchmark::State& state, bool with_listing, ScanKernel kernel = best_scan_kernel()) {
  if (!scan_kernel_supported(kernel)) {
    state.SkipWithError("kernel not on this processor");
    return;
  }
  const std::string table = make_table(200000);
  std::vector<char> header_buffer(1 << 20), listing_buffer(1 << 20);
  for (auto _ : state) {
    Sink header, listing;
    sink_init(&header, header_buffer.data(), header_buffer.size(), discard, nullptr);
    sink_init(&listing, listing_buffer.data(), listing_buffer.size(), discard, nullptr);
    convert_table_with(table.data(), static_cast<int64_t>(table.size()), &header,
                       with_listing ? &listing : nullptr, kernel);
    sink_flush(&header);
    sink_flush(&listing);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(table.size()));
}

void BM_ConvertTable(benchmark::State& state) {
  convert(state, false);
}
void BM_ConvertTableWithListing(benchmark::State& state) {
  convert(state, true);
}

// Each kernel on its own, as on processors that have no better one.
void BM_ConvertTableSse2(benchmark::State& state) {
  convert(state, false, kScanSse2);
}
void BM_ConvertTablePlain(benchmark::State& state) {
  convert(state, false, kScanPlain);
}

BENCHMARK(BM_ConvertTable);
BENCHMARK(BM_ConvertTableSse2);
BENCHMARK(BM_ConvertTablePlain);
BENCHMARK(BM_ConvertTableWithListing);

}  // namespace

BENCHMARK_MAIN();
