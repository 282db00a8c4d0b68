/*
 * Runs three fuzz entry points within an ordinary GoogleTest run, each paired with a name as a
 * parameter of the shared corpus suite.
 */
#include "FuzzCorpus.h"

// C linkage must match the definitions for these to link.
extern "C" int fuzzIcyDemux(const std::uint8_t* data, std::size_t size);
extern "C" int fuzzPlaylist(const std::uint8_t* data, std::size_t size);
extern "C" int fuzzHeaderBlock(const std::uint8_t* data, std::size_t size);

namespace {

using testsupport::FuzzCorpus;
using testsupport::FuzzTarget;

INSTANTIATE_TEST_SUITE_P(All, FuzzCorpus,
                         ::testing::Values(FuzzTarget{"icy_demux", &fuzzIcyDemux},
                                           FuzzTarget{"playlist", &fuzzPlaylist},
                                           FuzzTarget{"header_block", &fuzzHeaderBlock}),
                         testsupport::fuzzTargetName);

}  // namespace
