// The bounded run on Windows: the copy is this program started again and told which work to run, in
// a Job object. This program's main therefore hands such a start to the works first, and with one
// argument of its own it plays a player that dies while its copy works.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/BoundedRun.h"
#include "platform/ExecutablePath.h"

namespace {

using namespace std::chrono_literals;
using platform::BoundedResult;
using platform::BoundedWork;
using platform::RunBounds;
using Clock = std::chrono::steady_clock;
using Outcome = BoundedResult::Outcome;

constexpr std::string_view kPlayerArgument = "--be-a-player";

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 7 + i / 4093);
  return out;
}

constexpr std::size_t kHugeOutput = std::size_t{48} << 20;

const BoundedWork kEcho("echo", [](std::string_view input) { return std::string(input); });

const BoundedWork kHuge("huge", [](std::string_view) { return pattern(kHugeOutput); });

const BoundedWork kSpin("spin", [](std::string_view) {
  volatile unsigned long long turns = 0;
  for (;;) turns = turns + 1;
  return std::string();
});

// Commits memory a mebibyte at a time. Where no limit holds it gives up at a gibibyte and says so,
// so that the machine running the test is not the one that pays.
const BoundedWork kSwell("swell", [](std::string_view) {
  std::vector<std::unique_ptr<char[]>> blocks;
  for (int i = 0; i < 1024; ++i) {
    blocks.emplace_back(new char[1 << 20]);
    blocks.back()[0] = static_cast<char>(i);
  }
  return std::string("swelled to a gibibyte unchecked");
});

const BoundedWork kCrash("crash", [](std::string_view) {
  // Not address 0, which Wine maps: an address no process can have.
  int* volatile nowhere = reinterpret_cast<int*>(std::uintptr_t{1} << 63);
  *nowhere = 1;
  return std::string("survived");
});

const BoundedWork kSleep("sleep", [](std::string_view) {
  ::Sleep(60000);
  return std::string("late");
});

bool underWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Copies of this program running now whose parent is `parent` (Wine may give a console program a
// console host of its own as a child).
std::vector<DWORD> childrenOf(DWORD parent) {
  const std::wstring self = platform::executablePath().filename().wstring();
  std::vector<DWORD> children;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == parent && ::lstrcmpiW(entry.szExeFile, self.c_str()) == 0)
      children.push_back(entry.th32ProcessID);
  }
  ::CloseHandle(snapshot);
  return children;
}

// Starts this program with `arguments`, inheriting nothing; its exit code once it ends.
struct Started {
  PROCESS_INFORMATION process{};
  bool made = false;
};

Started startThisProgram(const std::wstring& arguments) {
  Started started;
  const std::wstring program = platform::executablePath().wstring();
  std::wstring commandLine = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW start{};
  start.cb = sizeof start;
  started.made = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                  CREATE_NO_WINDOW, nullptr, nullptr, &start, &started.process) != 0;
  return started;
}

struct EchoCase {
  const char* name;
  std::string input;
};

std::string binaryBytes() {
  // NUL, a line end a text-mode stream would change, the byte a text-mode read stops at, and 0xFF.
  const char bytes[] = "\0a\r\nb\x1a\xff";
  return std::string(bytes, sizeof bytes - 1);
}

class BoundedRunWin32EchoTest : public testing::TestWithParam<EchoCase> {};

TEST_P(BoundedRunWin32EchoTest, TheWorkGetsItsInputAndItsAnswerComesBack) {
  const BoundedResult run = platform::runBounded(kEcho, GetParam().input, {});
  EXPECT_EQ(run.outcome, Outcome::kDone);
  EXPECT_EQ(run.output.size(), GetParam().input.size());
  EXPECT_TRUE(run.output == GetParam().input);
}

INSTANTIATE_TEST_SUITE_P(Inputs, BoundedRunWin32EchoTest,
                         testing::Values(EchoCase{"Empty", ""}, EchoCase{"Binary", binaryBytes()},
                                         // Several times the pipes' buffers both ways.
                                         EchoCase{"ThreeMebibytes", binaryBytes() + pattern(3 << 20)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoundedRunWin32Test, AHugeAnswerComesBackWhole) {
  const BoundedResult run = platform::runBounded(kHuge, "", {});
  EXPECT_EQ(run.outcome, Outcome::kDone);
  EXPECT_EQ(run.output.size(), kHugeOutput);
  EXPECT_TRUE(run.output == pattern(kHugeOutput));
}

TEST(BoundedRunWin32Test, AWorkWithNoMemoryBeyondTheCopysOwnStillRuns) {
  // The copy's limit is its start-up's share plus the allowance: the share must hold the start-up.
  RunBounds bounds;
  bounds.extraMemory = 0;
  const BoundedResult run = platform::runBounded(kEcho, "small", bounds);
  EXPECT_EQ(run.outcome, Outcome::kDone);
  EXPECT_EQ(run.output, "small");
}

struct LimitCase {
  const char* name;
  const BoundedWork* work;
  RunBounds bounds;
  Outcome expected;
  // The copy ends well before this, and so well before any wall limit above it: the limit under test
  // stopped it, not a later one, and no error report kept it waiting.
  std::chrono::seconds within;
  const char* wineLimit = nullptr;  // why Wine cannot show this row; null where it can
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

RunBounds limits(std::chrono::seconds cpu, std::chrono::milliseconds wall, std::size_t extraMemory) {
  RunBounds bounds;
  bounds.cpu = cpu;
  bounds.wall = wall;
  bounds.extraMemory = extraMemory;
  return bounds;
}

class BoundedRunWin32LimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(BoundedRunWin32LimitTest, EndsTheCopyAndLeavesNoProcessBehind) {
  const LimitCase& c = GetParam();
  if (c.wineLimit != nullptr && underWine()) GTEST_SKIP() << c.wineLimit;
  int turns = 0;
  const auto start = Clock::now();
  const BoundedResult run = platform::runBounded(*c.work, "", c.bounds, [&] { ++turns; });
  const auto took = Clock::now() - start;
  EXPECT_EQ(run.outcome, c.expected) << "answer: " << run.output.substr(0, 100);
  EXPECT_EQ(run.output, "");
  EXPECT_LT(took, c.within);
  EXPECT_GT(turns, 1);
  EXPECT_TRUE(childrenOf(::GetCurrentProcessId()).empty());
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(Works, BoundedRunWin32LimitTest,
                         testing::Values(LimitCase{"SpinningStoppedByTheProcessorLimit", &kSpin,
                                                   limits(1s, 120s, 512 * kMiB), Outcome::kStopped, 60s,
                                                   "Wine 8 does not enforce JOB_OBJECT_LIMIT_PROCESS_TIME: a "
                                                   "copy held to 1 s spun on to the 120 s wall limit"},
                                         LimitCase{"SpinningStoppedByTheWallLimit", &kSpin,
                                                   limits(120s, 1500ms, 512 * kMiB), Outcome::kStopped, 60s},
                                         LimitCase{"SwellingStoppedByTheMemoryLimit", &kSwell,
                                                   limits(60s, 120s, 64 * kMiB), Outcome::kStopped, 60s,
                                                   "Wine 8 does not enforce JOB_OBJECT_LIMIT_PROCESS_MEMORY: "
                                                   "a copy held to some 130 MiB committed a gibibyte"},
                                         LimitCase{"CrashIsAFailure", &kCrash, limits(120s, 120s, 512 * kMiB),
                                                   Outcome::kFailed, 60s}),
                         [](const auto& info) { return std::string(info.param.name); });

// The window closes while the copy works: the copy is ended at once, not at its limits. The copy gets
// no handle that this process marked inheritable but the two pipes.
TEST(BoundedRunWin32Test, GivingUpEndsTheCopyAtOnceAndItInheritedNoOtherHandle) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, &inheritable, 0));
  bool looked = false;
  DWORD peekError = ERROR_SUCCESS;
  const auto start = Clock::now();
  const BoundedResult run = platform::runBounded(
      kSleep, "", limits(120s, 120s, 512 * kMiB),
      [&] {
        // The copy has been made by the first turn: once this end is closed, only a copy that holds
        // it keeps the pipe whole.
        if (looked) return;
        looked = true;
        ::CloseHandle(writeEnd);
        DWORD available = 0;
        peekError = ::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) ? ERROR_SUCCESS
                                                                                       : ::GetLastError();
      },
      [&] { return Clock::now() - start > 300ms; });
  ::CloseHandle(readEnd);
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(run.outcome, Outcome::kFailed);
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(looked);
  EXPECT_EQ(peekError, static_cast<DWORD>(ERROR_BROKEN_PIPE)) << "the copy holds the pipe's other end";
  EXPECT_TRUE(childrenOf(::GetCurrentProcessId()).empty());
}

// A player killed while its copy works: the copy must not go on for its own minute.
TEST(BoundedRunWin32Test, TheCopyDiesWithThePlayer) {
  Started player = startThisProgram(std::wstring(kPlayerArgument.begin(), kPlayerArgument.end()));
  ASSERT_TRUE(player.made);
  HANDLE copy = nullptr;
  for (const auto until = Clock::now() + 20s; copy == nullptr && Clock::now() < until;) {
    for (const DWORD id : childrenOf(player.process.dwProcessId)) {
      copy = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    }
    if (copy == nullptr) ::Sleep(10);
  }
  ::TerminateProcess(player.process.hProcess, 9);
  ::WaitForSingleObject(player.process.hProcess, INFINITE);
  ::CloseHandle(player.process.hThread);
  ::CloseHandle(player.process.hProcess);
  ASSERT_NE(copy, nullptr) << "the player made no copy";
  const bool ended = ::WaitForSingleObject(copy, 10000) == WAIT_OBJECT_0;
  if (!ended) ::TerminateProcess(copy, 9);
  ::CloseHandle(copy);
  EXPECT_TRUE(ended) << "the copy outlived the player by 10 s";
}

// The copy's side: a name that no work has ends it with an error and no output.
TEST(BoundedRunWin32Test, AnUnknownWorkEndsTheCopyWithAnError) {
  for (const std::wstring arguments : {L"--lumofm-bounded-work no-such-work", L"--lumofm-bounded-work"}) {
    Started copy = startThisProgram(arguments);
    ASSERT_TRUE(copy.made);
    EXPECT_EQ(::WaitForSingleObject(copy.process.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    ::GetExitCodeProcess(copy.process.hProcess, &code);
    ::CloseHandle(copy.process.hThread);
    ::CloseHandle(copy.process.hProcess);
    EXPECT_EQ(code, 4u);
  }
}

// The player of TheCopyDiesWithThePlayer: it waits for a copy that sleeps a minute.
int actAsPlayer() {
  platform::runBounded(kSleep, "", limits(120s, 120s, 512 * kMiB));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::runBoundedWorkIfAsked(argc, argv);
  if (argc == 2 && argv[1] == kPlayerArgument) return actAsPlayer();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
