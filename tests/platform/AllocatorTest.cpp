#include <gtest/gtest.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/Allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>

namespace {

// The allocator's own report: one <heap nr="N"> element per arena.
int arenaCount() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  malloc_info(0, out);
  std::fclose(out);
  const std::string report(text, size);
  std::free(text);
  int heaps = 0;
  for (auto at = report.find("<heap nr="); at != std::string::npos; at = report.find("<heap nr=", at + 1))
    ++heaps;
  return heaps;
}

// Threads that come and go, as connections make them, all allocating at once: without the limit each
// would get an arena of its own.
TEST(Allocator, ManyThreadsShareTwoArenas) {
  platform::setUpAllocator();
  constexpr int kThreads = 8;
  std::barrier together(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&together] {
      std::vector<char*> blocks;
      for (int n = 0; n < 64; ++n) blocks.push_back(static_cast<char*>(std::malloc(1024)));
      together.arrive_and_wait();
      for (char* block : blocks) std::free(block);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(arenaCount(), 2);
}

// A stream's download buffer, freed when the stream ends and made again at the next connection. By
// default the first free raises the threshold above the block's size, and from then on such blocks
// come from the heap and stay resident there. (A block is only taken from the system when the heap's
// free top cannot hold it; a megabyte is more than the top keeps.)
TEST(Allocator, LargeBlocksKeepComingFromTheSystem) {
  platform::setUpAllocator();
  constexpr std::size_t kBlock = 1024 * 1024;
  const auto before = mallinfo2().hblks;
  void* first = std::malloc(kBlock);
  static_cast<volatile char*>(first)[0] = 1;  // a block the compiler may not leave out
  ASSERT_EQ(mallinfo2().hblks, before + 1) << "the first block comes from the system";
  std::free(first);
  void* again = std::malloc(kBlock);
  static_cast<volatile char*>(again)[0] = 1;
  EXPECT_EQ(mallinfo2().hblks, before + 1) << "so does the next one, after the first was given back";
  std::free(again);
}

}  // namespace
#endif
