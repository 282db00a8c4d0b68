/*
 * Starts a copy of the probe program from a different working folder and checks that its log
 * appears beside the executable and nothing appears in the working folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The log is "update.log" beside the executable, whatever folder the program was started from.
TEST(UpdateLogLocationTest, LogLandsInTheExecutableFolderWhateverTheWorkingFolder) {
  testsupport::TempDir tmp;
  const fs::path bin = tmp / "bin";
  const fs::path elsewhere = tmp / "elsewhere";
  fs::create_directories(bin);
  fs::create_directories(elsewhere);
  fs::copy_file(RADIO_UPDATE_LOG_PROBE, bin / "probe");
  // Nothing is expected to listen on this port, so the check fails quickly and leaves a known log
  // line.
  const std::string control =
      "http://127.0.0.1:" + std::to_string(testsupport::freePort()) + "/radio/update/version_multi.inf";
  const std::string command = "cd '" + elsewhere.string() + "' && ../bin/probe " + control;
  // Zero means the check ran to its end, even though its fetch failed.
  ASSERT_EQ(std::system(command.c_str()), 0);

  ASSERT_TRUE(fs::exists(bin / "update.log"));
  const std::string log = testsupport::readFile(bin / "update.log");
  EXPECT_NE(log.find("Update check: " + control), std::string::npos) << log;
  EXPECT_NE(log.find("Cannot fetch the control file"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
