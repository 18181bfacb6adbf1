// The row scanner and header writer on an in-memory table, without files.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "writer.h"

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

void convert(benchmark::State& state, bool with_listing, bool wide = true) {
  const std::string table = make_table(200000);
  std::vector<char> header_buffer(1 << 20), listing_buffer(1 << 20);
  for (auto _ : state) {
    Sink header, listing;
    sink_init(&header, header_buffer.data(), header_buffer.size(), discard, nullptr);
    sink_init(&listing, listing_buffer.data(), listing_buffer.size(), discard, nullptr);
    convert_table_searching(table.data(), static_cast<int64_t>(table.size()), &header,
                            with_listing ? &listing : nullptr, wide);
    sink_flush(&header);
    sink_flush(&listing);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * table.size()));
}

void BM_ConvertTable(benchmark::State& state) {
  convert(state, false);
}
void BM_ConvertTableWithListing(benchmark::State& state) {
  convert(state, true);
}

// Without the AVX2 searches, as on processors that lack them.
void BM_ConvertTableBaseline(benchmark::State& state) {
  convert(state, false, false);
}

BENCHMARK(BM_ConvertTable);
BENCHMARK(BM_ConvertTableBaseline);
BENCHMARK(BM_ConvertTableWithListing);

}  // namespace

BENCHMARK_MAIN();
