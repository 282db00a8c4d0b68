/*
 * Runs the shared FuzzCorpus suite on one target, the text decoding entry point, which is defined
 * elsewhere.
 */
#include "FuzzCorpus.h"

extern "C" int fuzzTextDecoding(const std::uint8_t* data, std::size_t size);

namespace {

using testsupport::FuzzCorpus;
using testsupport::FuzzTarget;

INSTANTIATE_TEST_SUITE_P(All, FuzzCorpus, ::testing::Values(FuzzTarget{"text_decoding", &fuzzTextDecoding}),
                         testsupport::fuzzTargetName);

}  // namespace
