// What lies at the update log's name: a line is appended to a file of its own there, and nothing else
// there makes the program wait or write into somebody else's file; the line goes to the fallback log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>

#include "TestSupport.h"
#include "update/UpdateLog.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct LogPlaceCase {
  const char* name;
  // Puts something at the log's name; `other` is a file of the user's elsewhere.
  std::function<void(const fs::path& log, const fs::path& other)> make;
  bool intoTheLog;  // the line is appended there; otherwise it goes to the fallback log
};

void PrintTo(const LogPlaceCase& c, std::ostream* os) { *os << c.name; }

class UpdateLogPlaceTest : public testing::TestWithParam<LogPlaceCase> {
 protected:
  void SetUp() override {
    if (const char* state = std::getenv("XDG_STATE_HOME")) savedState_ = state;
    ::setenv("XDG_STATE_HOME", (temp_ / "state").c_str(), 1);
  }
  void TearDown() override {
    if (savedState_) {
      ::setenv("XDG_STATE_HOME", savedState_->c_str(), 1);
    } else {
      ::unsetenv("XDG_STATE_HOME");
    }
  }

  testsupport::TempDir temp_;
  std::optional<std::string> savedState_;
};

TEST_P(UpdateLogPlaceTest, ALineNeverWaitsAndNeverGoesThroughALink) {
  const LogPlaceCase& c = GetParam();
  const fs::path log = temp_ / "install" / "update.log";
  const fs::path other = temp_ / "elsewhere" / "notes.txt";
  fs::create_directories(log.parent_path());
  fs::create_directories(other.parent_path());
  c.make(log, other);
  const std::string logBefore = testsupport::describePath(log);
  const std::string otherBefore = testsupport::describePath(other);

  // Written beside the test, so that a write stuck on a FIFO can be freed by a reader.
  auto written =
      std::async(std::launch::async, [&log] { update::UpdateLog(log).write("Update check: a line"); });
  const bool answered = written.wait_for(10s) == std::future_status::ready;
  if (!answered) {
    const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    written.wait();
    if (reader >= 0) ::close(reader);
  }
  ASSERT_TRUE(answered) << "the line waited for more than 10 s";

  const fs::path fallback = update::UpdateLog::fallbackFile();
  ASSERT_EQ(fallback, temp_ / "state" / "lumofm" / "update.log");
  const fs::path landed = c.intoTheLog ? log : fallback;
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(landed))) << testsupport::describePath(landed);
  const std::string text = testsupport::readFile(landed);
  EXPECT_TRUE(text.ends_with("  Update check: a line\n")) << text;
  if (c.intoTheLog) {
    EXPECT_FALSE(fs::exists(fallback));
  } else {
    EXPECT_EQ(testsupport::describePath(log), logBefore);
  }
  EXPECT_EQ(testsupport::describePath(other), otherBefore) << "the user's other file";
}

INSTANTIATE_TEST_SUITE_P(
    Places, UpdateLogPlaceTest,
    testing::Values(
        LogPlaceCase{"NothingYet", [](const fs::path&, const fs::path&) {}, true},
        LogPlaceCase{"ALogAlready",
                     [](const fs::path& log, const fs::path&) { testsupport::writeFile(log, "earlier\n"); },
                     true},
        LogPlaceCase{"Fifo",
                     [](const fs::path& log, const fs::path&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); },
                     false},
        LogPlaceCase{"Folder", [](const fs::path& log, const fs::path&) { fs::create_directory(log); },
                     false},
        LogPlaceCase{"LinkToAnotherFile",
                     [](const fs::path& log, const fs::path& other) {
                       testsupport::writeFile(other, "precious\n");
                       fs::create_symlink(other, log);
                     },
                     false},
        LogPlaceCase{"LinkToNothingYet",
                     [](const fs::path& log, const fs::path& other) { fs::create_symlink(other, log); },
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
