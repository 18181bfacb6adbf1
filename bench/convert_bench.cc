// The row scanner on in-memory tables of several shapes, without files:
// bytes per second, rows per second and time per row, for each kernel.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "scanner.h"

namespace {

enum Shape { kRealistic, kShort, kMostlyEmpty, kLongIds };

std::string make_table(Shape shape, size_t rows) {
  std::string table;
  for (size_t i = 0; i < rows; ++i) {
    switch (shape) {
      case kRealistic:
        if (i % 50 != 49) table += "STR_DIALOG_" + std::to_string(i);
        table +=
            "\tPlease try again later\tVeuillez r\xc3\xa9"
            "essayer plus tard\r\n";
        break;
      case kShort:
        table += "S" + std::to_string(i) + "\tt\r\n";
        break;
      case kMostlyEmpty:
        if (i % 10 == 9) table += "STR_DIALOG_" + std::to_string(i);
        table +=
            "\tPlease try again later\tVeuillez r\xc3\xa9"
            "essayer plus tard\r\n";
        break;
      case kLongIds:
        table += "STR_DIALOG_" + std::to_string(i) + std::string(210, 'X');
        table += "\tPlease try again later\r\n";
        break;
    }
  }
  return table;
}

bool discard(void*, const char*, size_t) {
  return true;
}

void convert(benchmark::State& state, Shape shape, bool with_listing, ScanKernel kernel) {
  if (!scan_kernel_supported(kernel)) {
    state.SkipWithError("kernel not on this processor");
    return;
  }
  const size_t rows = 200000;
  const std::string table = make_table(shape, rows);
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
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows));
  state.counters["per_row"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_Realistic(benchmark::State& state) {
  convert(state, kRealistic, false, static_cast<ScanKernel>(state.range(0)));
}
void BM_RealisticWithListing(benchmark::State& state) {
  convert(state, kRealistic, true, static_cast<ScanKernel>(state.range(0)));
}
void BM_ShortRows(benchmark::State& state) {
  convert(state, kShort, false, static_cast<ScanKernel>(state.range(0)));
}
void BM_MostlyEmpty(benchmark::State& state) {
  convert(state, kMostlyEmpty, false, static_cast<ScanKernel>(state.range(0)));
}
void BM_LongIdentifiers(benchmark::State& state) {
  convert(state, kLongIds, false, static_cast<ScanKernel>(state.range(0)));
}

// Arguments: the kernel (plain, SSE2, AVX2).
BENCHMARK(BM_Realistic)->Arg(kScanPlain)->Arg(kScanSse2)->Arg(kScanAvx2);
BENCHMARK(BM_RealisticWithListing)->Arg(kScanAvx2);
BENCHMARK(BM_ShortRows)->Arg(kScanSse2)->Arg(kScanAvx2);
BENCHMARK(BM_MostlyEmpty)->Arg(kScanSse2)->Arg(kScanAvx2);
BENCHMARK(BM_LongIdentifiers)->Arg(kScanSse2)->Arg(kScanAvx2);

}  // namespace

BENCHMARK_MAIN();
