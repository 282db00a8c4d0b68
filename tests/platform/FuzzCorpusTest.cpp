/*
 * Runs the shared FuzzCorpus tests on one target, fuzzText8Bit, declared here by hand with C
 * linkage.
 */
#include "FuzzCorpus.h"

extern "C" int fuzzText8Bit(const std::uint8_t* data, std::size_t size);

namespace {

using testsupport::FuzzCorpus;
using testsupport::FuzzTarget;

INSTANTIATE_TEST_SUITE_P(All, FuzzCorpus, ::testing::Values(FuzzTarget{"text_8bit", &fuzzText8Bit}),
                         testsupport::fuzzTargetName);

}  // namespace
