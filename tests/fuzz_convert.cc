// libFuzzer target: arbitrary bytes as a table through the row scanner, with
// and without the listing, with large and tiny output buffers and every
// kernel the processor has, each compared with the model of the format.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "in_memory.h"
#include "table_model.h"

namespace {

void check(const char* what, const std::string& got, const std::string& want) {
  if (got == want) return;
  fprintf(stderr, "%s differs from the model:\n--- got\n%s\n--- want\n%s\n", what, got.c_str(),
          want.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* table = reinterpret_cast<const char*>(data);
  std::vector<std::string> ids = table_identifiers(std::string(table, size));
  const std::string want_header = header_for(ids), want_listing = listing_for(ids);

  for (size_t buffer_size : {size_t{7}, size_t{1} << 16}) {
    for (int k = 0; k < kScanKernelCount; ++k) {
      ScanKernel kernel = static_cast<ScanKernel>(k);
      if (!scan_kernel_supported(kernel)) continue;
      for (bool verbose : {false, true}) {
        Converted got =
            convert_in_memory(table, static_cast<int64_t>(size), buffer_size, kernel, verbose);
        check("header", got.header, want_header);
        check("listing", got.listing, verbose ? want_listing : std::string());
      }
    }
  }
  return 0;
}
