#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "TestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Runs the fuzzer's seed corpus through the fuzzer's own entry, so builds without clang exercise it.
TEST(ListenersFuzzCorpusTest, SeedsPass) {
  const auto corpus = testsupport::sourceDir() / "fuzz/corpus/listeners";
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string bytes = testsupport::readFile(entry.path());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
    ++seeds;
  }
  EXPECT_GT(seeds, 0);
}

}  // namespace
