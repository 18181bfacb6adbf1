/*
 * Runs a Sink over an 8-byte buffer with drain callbacks that record their calls through the
 * context pointer. One test checks that failure is final, the other how puts are cut into blocks;
 * both end in a flush, which returns the outcome.
 */
#include "sink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Accepts call 0 and refuses the rest, counting refused calls too.
bool fail_after_first(void* context, const char*, size_t) {
  int* calls = static_cast<int*>(context);
  return (*calls)++ == 0;
}

TEST(Sink, FirstFailedDrainFailsTheSinkAndStopsDraining) {
  // Puts smaller than the buffer, and puts larger than it, which go
  // straight to the drain.
  static const char kBytes[] = "abcdefghijklmnopqrst";
  for (size_t size : {size_t{6}, sizeof kBytes - 1}) {
    SCOPED_TRACE(size);
    char buffer[8];
    int calls = 0;
    Sink sink;
    sink_init(&sink, buffer, sizeof buffer, fail_after_first, &calls);
    for (int i = 0; i < 100; ++i) sink_put(&sink, kBytes, size);
    EXPECT_FALSE(sink_flush(&sink));
    // One accepted drain and one refused: later puts and the flush must not call it again.
    EXPECT_EQ(calls, 2);
  }
}

struct Drained {
  std::string bytes;
  std::vector<size_t> blocks;
};

bool keep(void* context, const char* data, size_t size) {
  Drained* drained = static_cast<Drained*>(context);
  drained->bytes.append(data, size);
  drained->blocks.push_back(size);
  return true;
}

TEST(Sink, WholeBlocksCutPutsToFillTheBuffer) {
  struct Case {
    bool whole_blocks;
    std::vector<size_t> blocks;
  };
  // Puts of 3, 5, 2 and 19 bytes into a buffer of 8.
  const Case cases[] = {{false, {8, 2, 19}}, {true, {8, 8, 8, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.whole_blocks);
    char buffer[8];
    Drained drained;
    Sink sink;
    sink_init(&sink, buffer, sizeof buffer, keep, &drained);
    sink.whole_blocks = c.whole_blocks;
    std::string all;
    for (const char* put : {"abc", "defgh", "ij", "klmnopqrstuvwxyz012"}) {
      sink_put(&sink, put, strlen(put));
      all += put;
    }
    EXPECT_TRUE(sink_flush(&sink));
    EXPECT_EQ(drained.bytes, all);
    // Without whole_blocks, 3+5 fill the buffer, then 2 and 19 leave separately. With it, 6 of the
    // 19 top up the 2, leaving 13 as 8 and 5.
    EXPECT_EQ(drained.blocks, c.blocks);
  }
}

}  // namespace
