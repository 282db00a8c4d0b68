// Replays the fuzz targets' seed corpora through the same entry functions, so every build checks
// them without clang. A broken invariant traps and fails the test.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "TestSupport.h"

extern "C" int fuzzTextDecoding(const std::uint8_t* data, std::size_t size);

namespace {

struct Target {
  const char* corpus;
  int (*entry)(const std::uint8_t*, std::size_t);
};

class FuzzCorpus : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzCorpus, EverySeedPasses) {
  EXPECT_GT(testsupport::replayCorpus(GetParam().corpus, GetParam().entry), 0) << "empty corpus";
}

INSTANTIATE_TEST_SUITE_P(All, FuzzCorpus, ::testing::Values(Target{"text_decoding", &fuzzTextDecoding}),
                         [](const auto& info) { return std::string(info.param.corpus); });

}  // namespace
