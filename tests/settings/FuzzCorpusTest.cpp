#include <gtest/gtest.h>

#include <cstdint>

#include "TestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Runs the fuzzer's seed corpus through the fuzzer's own entry, so builds without clang exercise it.
TEST(RegistryTextFuzzCorpusTest, SeedsPass) {
  EXPECT_GT(testsupport::replayCorpus("registry_text", &LLVMFuzzerTestOneInput), 0);
}

}  // namespace
