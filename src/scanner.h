// The row scanner: table bytes in, header and numbered listing out.
#ifndef TAMBRIL_SCANNER_H_
#define TAMBRIL_SCANNER_H_

#include <cstdint>

#include "sink.h"

// The ways of finding the bytes that end identifiers and rows. Each gives
// the same output; the fastest one the processor has is used.
enum ScanKernel {
  kScanPlain,   // one byte at a time, everywhere
  kScanSse2,    // 16 bytes at a time, x86
  kScanAvx2,    // 32 bytes at a time, x86 with AVX2 (and BMI1, BMI2)
  kScanAvx512,  // 64 bytes at a time, x86-64 with AVX-512 (F, BW, VBMI)
  kScanKernelCount,
};

const char* scan_kernel_name(ScanKernel kernel);
bool scan_kernel_supported(ScanKernel kernel);
// The fastest supported kernel, worked out once.
ScanKernel best_scan_kernel();

// Scans the table in one pass and puts the whole header into header and,
// when listing is not null, the numbered listing of its entries. The table is
// only read. A last row without a line break counts as if it had one.
// Gives -1, or where the first identifier that is not a C name starts: the
// scan stops before its entry, and the header has no closing lines.
int64_t convert_table(const char* table, int64_t size, Sink* header, Sink* listing);

// The same with the given kernel, which must be supported.
int64_t convert_table_with(const char* table, int64_t size, Sink* header, Sink* listing,
                           ScanKernel kernel);

#endif  // TAMBRIL_SCANNER_H_
