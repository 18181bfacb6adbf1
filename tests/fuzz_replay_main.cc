// The fuzz target (fuzz_convert.cc) without libFuzzer, for Windows builds
// that have no GoogleTest: each file named, the edge tables and seeded
// random tables through every kernel the processor has, with and without
// the listing, each compared with the model. A difference aborts with both
// texts on standard error.
//   fuzz_replay [FILE...]

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "edge_tables.h"
#include "random_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

unsigned long tables_run = 0;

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
  for (int i = 1; i < argc; ++i) {
    std::string bytes;
    if (!read_whole(argv[i], &bytes)) {
      printf("cannot read %s\n", argv[i]);
      return 1;
    }
    replay(bytes);
  }
  for (const EdgeTable& edge : edge_tables()) replay(edge.bytes);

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
