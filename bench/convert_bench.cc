// The row scanner on in-memory tables of the shapes that bench/compare.py
// times (bench/table_shapes.h), without files: bytes per second, rows per
// second and time per row, for each kernel.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "scanner.h"
#include "table_shapes.h"

namespace {

// Rows in each table. The row rate and per_row are both worked out from it, so they stay right if
// it changes.
const long long kRows = 200000;

// The fixed seed gives the same bytes on every call, so the kernels are compared on identical
// tables. The random state runs on from row to row, so rows must be appended in order.
std::string make_table(const TableShape& shape) {
  uint64_t state = 12345;
  std::string table;
  for (long long i = 0; i < kRows; ++i) append_row(shape, i, &state, &table);
  return table;
}

// Drops what the sinks hand over, so no file write is timed.
bool discard(void*, const char*, size_t) {
  return true;
}

// The table and both buffers are made before the timed loop, so that neither their allocation nor
// the random text counts.
void convert(benchmark::State& state, const TableShape& shape, bool with_listing) {
  ScanKernel kernel = static_cast<ScanKernel>(state.range(0));
  if (!scan_kernel_supported(kernel)) {
    state.SkipWithError("kernel not on this processor");
    // SkipWithError does not leave the function, so the return is what keeps an unsupported kernel
    // from running.
    return;
  }
  const std::string table = make_table(shape);
  std::vector<char> header_buffer(1 << 20), listing_buffer(1 << 20);
  for (auto _ : state) {
    // New sinks for each pass, over the same two buffers, so that no pass starts with the output
    // of the last.
    Sink header, listing;
    sink_init(&header, header_buffer.data(), header_buffer.size(), discard, nullptr);
    sink_init(&listing, listing_buffer.data(), listing_buffer.size(), discard, nullptr);
    convert_table_with(table.data(), static_cast<int64_t>(table.size()), &header,
                       with_listing ? &listing : nullptr, kernel);
    // Inside the loop, so that handing over the last part of the output is timed too.
    sink_flush(&header);
    sink_flush(&listing);
    // Makes the compiler treat the buffers as read, so it cannot drop the writes to them.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(table.size()));
  state.SetItemsProcessed(state.iterations() * kRows);
  // The rate is rows times passes over time, and kInvert turns it into time per row: 200000 rows
  // in 2 ms are 100 million a second, shown as 10 ns.
  state.counters["per_row"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

TableShape three_columns() {
  return TableShape();
}
TableShape short_rows() {
  TableShape shape;
  shape.short_rows = true;
  return shape;
}
TableShape mostly_empty() {
  TableShape shape;
  shape.empty_percent = 90;
  return shape;
}
// Pads with 'X' up to 230 bytes: "STR_MENU_7" has 10 and gets 220 more.
TableShape long_identifiers() {
  TableShape shape;
  shape.id_length = 230;
  return shape;
}
TableShape realistic() {
  TableShape shape;
  shape.realistic = true;
  shape.empty_percent = 3;
  return shape;
}

// Starts from realistic() because append_row() looks at long_rows only when realistic is set.
TableShape realistic_long_rows() {
  TableShape shape = realistic();
  shape.long_rows = true;
  return shape;
}

// The floor in memory: one pass over the same bytes for a byte that no
// table holds (memchr, as in bench/limit.cc).
void BM_Memchr(benchmark::State& state) {
  // The benchmark's argument is an index into this array, so a shape added here needs a wider
  // DenseRange below.
  TableShape shapes[] = {three_columns(),    short_rows(), mostly_empty(),
                         long_identifiers(), realistic(),  realistic_long_rows()};
  const std::string table = make_table(shapes[state.range(0)]);
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.find(static_cast<char>(0x7f)));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(table.size()));
  state.counters["per_row"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void BM_ThreeColumns(benchmark::State& state) {
  convert(state, three_columns(), false);
}
void BM_ThreeColumnsWithListing(benchmark::State& state) {
  convert(state, three_columns(), true);
}
void BM_ShortRows(benchmark::State& state) {
  convert(state, short_rows(), false);
}
void BM_MostlyEmpty(benchmark::State& state) {
  convert(state, mostly_empty(), false);
}
void BM_LongIdentifiers(benchmark::State& state) {
  convert(state, long_identifiers(), false);
}
void BM_Realistic(benchmark::State& state) {
  convert(state, realistic(), false);
}
void BM_RealisticLongRows(benchmark::State& state) {
  convert(state, realistic_long_rows(), false);
}

// Arguments: the kernel (plain, SSE2, AVX2, AVX-512).
BENCHMARK(BM_ThreeColumns)->Arg(kScanPlain)->Arg(kScanSse2)->Arg(kScanAvx2)->Arg(kScanAvx512);
BENCHMARK(BM_ThreeColumnsWithListing)->Arg(kScanAvx2)->Arg(kScanAvx512);
BENCHMARK(BM_ShortRows)->Arg(kScanPlain)->Arg(kScanSse2)->Arg(kScanAvx2)->Arg(kScanAvx512);
BENCHMARK(BM_MostlyEmpty)->Arg(kScanPlain)->Arg(kScanSse2)->Arg(kScanAvx2)->Arg(kScanAvx512);
BENCHMARK(BM_LongIdentifiers)->Arg(kScanPlain)->Arg(kScanSse2)->Arg(kScanAvx2)->Arg(kScanAvx512);
BENCHMARK(BM_Realistic)->Arg(kScanPlain)->Arg(kScanSse2)->Arg(kScanAvx2)->Arg(kScanAvx512);
BENCHMARK(BM_RealisticLongRows)->Arg(kScanPlain)->Arg(kScanSse2)->Arg(kScanAvx2)->Arg(kScanAvx512);
// Argument: the shape, in the order above.
BENCHMARK(BM_Memchr)->DenseRange(0, 5);

}  // namespace

BENCHMARK_MAIN();
