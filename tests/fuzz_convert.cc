// libFuzzer target: arbitrary bytes as a table file, through the reading of
// its encoding and the row scanner, with and without the listing, with large
// and tiny output buffers and every kernel the processor has, each compared
// with the model of the format.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "in_memory.h"
#include "table_model.h"
#include "table_text.h"

namespace {

void check(const char* what, const std::string& got, const std::string& want) {
  if (got == want) return;
  fprintf(stderr, "%s differs from the model:\n--- got\n%s\n--- want\n%s\n", what, got.c_str(),
          want.c_str());
  abort();
}

std::string decimal(long long number) {
  char digits[32];
  snprintf(digits, sizeof digits, "%lld", number);
  return digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* file = reinterpret_cast<const char*>(data);
  std::string text, fault;
  bool converts = table_file_text(std::string(file, size), &text, &fault);
  TableText got_text = table_text(file, static_cast<int64_t>(size));
  if (!converts) {
    const char* what = got_text.fault == kTextOddByte ? ": invalid UTF-16: an odd byte at the end"
                       : got_text.fault == kTextFine  ? ": converted"
                                                      : ": invalid UTF-16: an unpaired surrogate";
    check("UTF-16 fault", decimal(got_text.fault_line) + what, fault);
    return 0;
  }
  check("text fault", got_text.fault == kTextFine ? "" : "a fault", "");
  check("text", std::string(got_text.bytes, static_cast<size_t>(got_text.size)), text);
  // A converted table has a block of its own, which the tool never frees.
  bool utf16 =
      size >= 2 && ((data[0] == 0xff && data[1] == 0xfe) || (data[0] == 0xfe && data[1] == 0xff));
  if (utf16) free(const_cast<char*>(got_text.bytes));

  TableOutcome outcome = table_outcome(text);
  std::string want_header = header_for(outcome.ids);
  if (!outcome.fault.empty())
    want_header.resize(want_header.size() - strlen("  TEXTSTR_MAX\r\n};\r\n"));
  const std::string want_listing = listing_for(outcome.ids);
  for (size_t buffer_size : {size_t{7}, size_t{1} << 16}) {
    for (int k = 0; k < kScanKernelCount; ++k) {
      ScanKernel kernel = static_cast<ScanKernel>(k);
      if (!scan_kernel_supported(kernel)) continue;
      for (bool verbose : {false, true}) {
        Converted got = convert_in_memory(text, buffer_size, kernel, verbose);
        check("room", got.within_buffers ? "kept" : "written past a buffer", "kept");
        check("header", got.header, want_header);
        check("listing", got.listing, verbose ? want_listing : std::string());
        std::string got_fault;
        if (got.fault >= 0) got_fault = decimal(table_line_at(text.data(), got.fault));
        check("fault line", got_fault, outcome.fault.substr(0, outcome.fault.find(':')));
      }
    }
  }
  return 0;
}
