// The fuzz target (fuzz_convert.cc) without libFuzzer, for Windows builds
// that have no GoogleTest: each file named, the edge tables and seeded
// random tables through every kernel the processor has, with and without
// the listing, each compared with the model. A difference aborts with both
// texts on standard error. With --kernels it only names the kernels that
// this build takes the processor to have, one a line, which
// tests/windows/kernels_test.cmake holds against what the host reports.
//   fuzz_replay [FILE...]
//   fuzz_replay --kernels

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu.h"
#include "edge_tables.h"
#include "random_table.h"
#include "scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

unsigned long tables_run = 0;

// Set by a static initializer: where the runtime does not run them (the
// MSVC-mode shims on Wine start the program themselves), every global with
// a constructor would be left as zeros.
volatile bool initializers_ran = false;
struct MarksInitializers {
  MarksInitializers() { initializers_ran = true; }
};
MarksInitializers marks_initializers;

void replay(const std::string& table) {
  // A block of exactly the table's size.
  std::vector<uint8_t> block(table.begin(), table.end());
  LLVMFuzzerTestOneInput(block.data(), block.size());
  ++tables_run;
}

bool read_whole(const char* path, std::string* bytes) {
  FILE* file = fopen(path, "rb");
  if (!file) return false;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes->append(buffer, got);
  bool read = !ferror(file);
  fclose(file);
  return read;
}

}  // namespace

int main(int argc, char** argv) {
  if (!initializers_ran) {
    printf("the static initializers did not run\n");
    return 1;
  }
  if (argc == 2 && strcmp(argv[1], "--kernels") == 0) {
    for (int k = 0; k < kScanKernelCount; ++k) {
      ScanKernel kernel = static_cast<ScanKernel>(k);
      if (scan_kernel_supported(kernel)) printf("%s\n", scan_kernel_name(kernel));
    }
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    std::string bytes;
    if (!read_whole(argv[i], &bytes)) {
      printf("cannot read %s\n", argv[i]);
      return 1;
    }
    replay(bytes);
  }
  for (const EdgeTable& edge : edge_tables()) replay(edge.bytes);
  for (const EdgeTable& edge : name_fault_tables()) replay(edge.bytes);

  std::mt19937 rng(20261220);
  // Cut at every length, so that the end falls in every place of a block.
  const std::string table = random_table(&rng, 40, 0) + "LAST_ROW\ttext";
  for (size_t size = 0; size <= table.size(); ++size) replay(table.substr(0, size));
  for (int round = 0; round < 300; ++round) replay(random_table(&rng, 1 + rng() % 200, 0));
  // Long enough for the unchecked walk, and rows longer than the buffer.
  for (int round = 0; round < 4; ++round) replay(random_table(&rng, 4000, 0));
  for (int round = 0; round < 2; ++round) replay(random_table(&rng, 60, 70000));
  printf("%lu tables, each the same as the model\n", tables_run);
  return 0;
}
