#include "sink.h"

#include <gtest/gtest.h>

namespace {

bool fail_after_first(void* context, const char*, size_t) {
  int* calls = static_cast<int*>(context);
  return (*calls)++ == 0;
}

TEST(Sink, FirstFailedDrainFailsTheSinkAndStopsDraining) {
  char buffer[8];
  int calls = 0;
  Sink sink;
  sink_init(&sink, buffer, sizeof buffer, fail_after_first, &calls);
  for (int i = 0; i < 100; ++i) sink_put(&sink, "abcdef", 6);
  EXPECT_FALSE(sink_flush(&sink));
  EXPECT_EQ(calls, 2);
}

}  // namespace
