// Many conversions to one destination at once, as a parallel build makes
// them, while others read it: every read is a whole file.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "table_model.h"
#include "test_files.h"

namespace {

// Eight writer threads each convert a table of their own to the same d.h five times, while three
// reader threads keep reading that file. Readers look up what they saw in a set of the only
// contents allowed, the original text and the eight full headers, and count anything else as bad.
// The main thread joins the writers, clears the flag that keeps the readers going, joins them, and
// then checks the counts and the folder.
TEST(ConcurrentRuns, ReadersSeeOnlyWholeFiles) {
  const int kWriters = 8, kRunsEach = 5, kReaders = 3;
  ScratchFolder folder;
  std::set<std::string> allowed = {"original"};
  for (int w = 0; w < kWriters; ++w) {
    // Headers of over a megabyte, so that each is written in several pieces.
    std::string table;
    std::vector<std::string> ids;
    for (int i = 0; i < 40000; ++i) {
      ids.push_back("W" + std::to_string(w) + "_STRING_" + std::to_string(i));
      table += ids.back() + "\ttext\r\n";
    }
    write_file(folder / ("t" + std::to_string(w) + ".txt"), table);
    allowed.insert(header_for(ids));
  }
  write_file(folder / "d.h", "original");

  std::atomic<bool> writing(true);
  std::atomic<int> reads(0), bad_reads(0), failed_runs(0);
  std::mutex sample_lock;
  std::string bad_sample, failed_sample;
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      // Ends the reading after two minutes even if the writers are still busy.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (writing && std::chrono::steady_clock::now() < deadline) {
        std::string seen = read_file(folder / "d.h");
        ++reads;
        if (!allowed.count(seen)) {
          ++bad_reads;
          // The counters are atomic, but the sample strings are not and need the lock.
          std::lock_guard<std::mutex> hold(sample_lock);
          bad_sample = seen.substr(0, 80) + "... (" + std::to_string(seen.size()) + " bytes)";
        }
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The thread outlives this pass of the loop, so w is copied; the rest lives until the joins.
    writers.emplace_back([&, w] {
      RunOptions options;
      options.folder = folder.path;
      for (int run = 0; run < kRunsEach; ++run) {
        RunResult result = run_tool({"t" + std::to_string(w) + ".txt", "d.h"}, options);
        if (result.status != 0 || result.out != "tambril ok\r\n") {
          ++failed_runs;
          std::lock_guard<std::mutex> hold(sample_lock);
          failed_sample = result.out + " (status " + std::to_string(result.status) + ")";
        }
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  // Cleared before the readers are joined, or they would run on to their deadline.
  writing = false;
  for (std::thread& reader : readers) reader.join();

  EXPECT_EQ(failed_runs, 0) << failed_sample;
  EXPECT_GT(reads, 0);
  EXPECT_EQ(bad_reads, 0) << bad_sample;
  std::map<std::string, std::string> contents = folder_contents(folder.path);
  // Eight tables and d.h make nine names.
  EXPECT_EQ(contents.size(), static_cast<size_t>(kWriters) + 1) << "a temporary file was left";
  EXPECT_TRUE(allowed.count(contents["d.h"]) && contents["d.h"] != "original");
}

}  // namespace
