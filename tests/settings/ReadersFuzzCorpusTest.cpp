/*
 * Links two fuzz entry points into a gtest run: each becomes a FuzzCorpus parameter, a label
 * paired with the function's address, and fuzzTargetName names the instances.
 */
#include "FuzzCorpus.h"

extern "C" int fuzzAutostartEntry(const std::uint8_t* data, std::size_t size);
extern "C" int fuzzSettingsInteger(const std::uint8_t* data, std::size_t size);

namespace {

using testsupport::FuzzCorpus;
using testsupport::FuzzTarget;

INSTANTIATE_TEST_SUITE_P(All, FuzzCorpus,
                         ::testing::Values(FuzzTarget{"autostart_entry", &fuzzAutostartEntry},
                                           FuzzTarget{"settings_integer", &fuzzSettingsInteger}),
                         testsupport::fuzzTargetName);

}  // namespace
