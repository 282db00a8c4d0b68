#pragma once

// Replays fuzz targets' seed corpora (fuzz/corpus/NAME) through the targets' own entry functions, so
// every build checks them without clang. A broken invariant traps and fails the test. Include in one
// file of a test program and list the targets with INSTANTIATE_TEST_SUITE_P(..., FuzzCorpus, ...).

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "TestSupport.h"

namespace testsupport {

struct FuzzTarget {
  const char* corpus;
  int (*entry)(const std::uint8_t*, std::size_t);
};

class FuzzCorpus : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzCorpus, EverySeedPasses) {
  EXPECT_GT(replayCorpus(GetParam().corpus, GetParam().entry), 0) << "empty corpus";
}

inline std::string fuzzTargetName(const ::testing::TestParamInfo<FuzzTarget>& info) {
  return info.param.corpus;
}

}  // namespace testsupport
