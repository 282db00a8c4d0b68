/*
 * Drives the file-backed registry through its public calls and checks what reached the disk: the
 * exact text, escaped names, permissions, links and the work of several processes at once. The
 * fixture gives each test a fresh config folder, and create() supplies key handles. Several tests
 * write through one FileRegistry and read through a second on the same path, so the file has to
 * carry the data. Forked children end by _exit or by a signal. The closing tests check the UTF-16
 * conversion without a file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ConfigHome.h"
#include "StoreCases.h"
#include "TestSupport.h"
#include "settings/FileRegistry.h"
#include "settings/UserRegistry.h"
#include "settings/Utf16.h"

namespace {

using settings::FileRegistry;
using settings::kCurrentUser;
using settings::KeyPath;
using settings::RegCode;
using settings::ValueData;

using namespace storecases;

// Drops lines that start with ';' and keeps the others, blank ones included, so the exact layout
// can be compared whatever the comments say. Expects text that ends in a newline.
std::string withoutComments(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    const auto line = text.substr(start, end - start + 1);
    if (line.front() != ';') out += line;
    start = end + 1;
  }
  return out;
}

class FileRegistryTest : public ConfigHomeTest {
 protected:
  // Uses EXPECT because gtest's ASSERT macros need a function returning void, so after a failure
  // the test carries on with the handle that came back. Tests also call this for a key that
  // exists, which must then keep its values.
  settings::KeyHandle create(FileRegistry& registry, const KeyPath& path) {
    auto key = registry.createKey(kCurrentUser, path);
    EXPECT_TRUE(key.ok()) << key.status.detail;
    return key.value;
  }
};

TEST_F(FileRegistryTest, TheUserRegistryIsAReadableTextFile) {
  auto registry = settings::makeUserRegistry();
  auto key = registry->createKey(kCurrentUser, {"opt", "radio", "radio.ini", "settings"});
  ASSERT_TRUE(key.ok());
  ASSERT_TRUE(registry->setString(key.value, "device", "7").ok());
  FileRegistry direct(registryFile());
  const KeyPath settingsKey{"opt", "radio", "radio.ini", "settings"};
  ASSERT_TRUE(
      direct.setValue(create(direct, settingsKey), "flags", {settings::kRegDword, bytes({0x2a, 0, 0, 0})})
          .ok());
  ASSERT_TRUE(
      direct.setValue(create(direct, settingsKey), "blob", {settings::kRegBinary, bytes({1, 0xff})}).ok());
  create(direct, {"empty"});

  // Values stand in the order they were set. The levels above settings hold no values and get no
  // header of their own, while the empty key needs one, as nothing else would record it.
  EXPECT_EQ(withoutComments(testsupport::readFile(registryFile())),
            "REGISTRY 1\n"
            "\n"
            "[opt\\radio\\radio.ini\\settings]\n"
            "\"device\"=sz:\"7\"\n"
            "\"flags\"=dword:0000002a\n"
            "\"blob\"=hex(3):01,ff\n"
            "\n"
            "[empty]\n"
            "\n"
            "END\n");
  struct stat st;
  ASSERT_EQ(::stat(registryFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(registryFile().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// ---- names ----

class NameRoundTripTest : public FileRegistryTest, public testing::WithParamInterface<std::string> {};

// Uses the name both as the middle of three key levels and as a value name, because headers and
// value lines are written differently. The writer is destroyed before the reader is made, so the
// name must survive escaping and parsing.
TEST_P(NameRoundTripTest, AnyNameIsOneLevelAndComesBack) {
  const std::string& name = GetParam();
  {
    FileRegistry writer(registryFile());
    ASSERT_TRUE(writer.setString(create(writer, {"top", name, "leaf"}), name, "1").ok());
  }
  FileRegistry reader(registryFile());
  auto key = reader.openKey(kCurrentUser, {"top", name, "leaf"});
  ASSERT_TRUE(key.ok()) << key.status.detail;
  const auto data = reader.readValue(key.value, name);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(settings::fromRegistryString(data.value.bytes), "1");
}

// The names hold what the format gives a meaning to or could lose: brackets, the level separator,
// an escape that would decode to A, a line break, outer spaces, bytes that are not UTF-8, and
// whole lines such as END.
INSTANTIATE_TEST_SUITE_P(Names, NameRoundTripTest,
                         testing::Values("a]b", "[z", "x\\y", "%41", "new\nline", "tab\there", "ключ",
                                         std::string("\xff\xfe raw"), "quote\"d", "=eq", " lead", "trail ",
                                         ";semi", "END", "REGISTRY 1"));

TEST_F(FileRegistryTest, EscapedNamesDoNotMeetOtherNames) {
  FileRegistry registry(registryFile());
  create(registry, {"x\\y"});
  create(registry, {"%41"});
  EXPECT_EQ(registry.openKey(kCurrentUser, {"x", "y"}).status.code, RegCode::kNotFound);
  EXPECT_EQ(registry.openKey(kCurrentUser, {"A"}).status.code, RegCode::kNotFound);
}

TEST_F(FileRegistryTest, AClosedHandleIsRefused) {
  FileRegistry registry(registryFile());
  const auto key = create(registry, {"k"});
  registry.closeKey(key);
  EXPECT_FALSE(registry.setString(key, "v", "1").ok());
  EXPECT_FALSE(registry.readValue(key, "v").ok());
}

TEST_F(FileRegistryTest, ValuesAfterADeletedOneAreStillFound) {
  FileRegistry registry(registryFile());
  const auto key = create(registry, {"k"});
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(registry.setString(key, name, name).ok());
  // Deletes a by its capital, since value names ignore case. The lookups below must then find b
  // and c, which were stored after it, and d, which was added once the entry was gone.
  ASSERT_TRUE(registry.deleteValue(key, "A").ok());
  ASSERT_TRUE(registry.setString(key, "d", "d").ok());
  for (const char* name : {"B", "c", "D"}) {
    const auto data = registry.readValue(key, name);
    ASSERT_TRUE(data.ok()) << name;
    EXPECT_THAT(settings::fromRegistryString(data.value.bytes), testing::StrCaseEq(name));
  }
  EXPECT_EQ(registry.readValue(key, "a").status.code, RegCode::kNotFound);
}

TEST_F(FileRegistryTest, KeysReachTheRegistrysDepthAndNoFurther) {
  FileRegistry registry(registryFile());
  // A path of kMaxKeyDepth levels, all named k, is the deepest allowed. From the level above it,
  // {k, k} first reaches the existing deepest key and then goes one level too far, so the limit
  // has to count from the root and not from the handle passed in.
  const KeyPath deepest(settings::kMaxKeyDepth, "k");
  ASSERT_TRUE(registry.setString(create(registry, deepest), "v", "1").ok());
  FileRegistry reader(registryFile());
  EXPECT_TRUE(reader.openKey(kCurrentUser, deepest).ok());
  const auto key = reader.openKey(kCurrentUser, KeyPath(settings::kMaxKeyDepth - 1, "k"));
  ASSERT_TRUE(key.ok());
  const auto deeper = reader.createKey(key.value, {"k", "k"});
  EXPECT_EQ(deeper.status.code, RegCode::kFailed);
  EXPECT_EQ(reader.openKey(kCurrentUser, deepest).status.code, RegCode::kOk) << "the file is still readable";
}

// ---- the file on disk ----

TEST_F(FileRegistryTest, ALinkedFileStaysALinkAndItsTargetIsReplaced) {
  const auto dotfiles = temp_.path() / "dotfiles";
  std::filesystem::create_directories(dotfiles);
  std::filesystem::create_directories(registryFile().parent_path());
  testsupport::writeFile(dotfiles / "registry.ini", "REGISTRY 1\n[k]\n\"old\"=sz:\"1\"\nEND\n");
  const auto link = std::filesystem::relative(dotfiles / "registry.ini", registryFile().parent_path());
  std::filesystem::create_symlink(link, registryFile());

  FileRegistry registry(registryFile());
  ASSERT_TRUE(registry.setString(create(registry, {"k"}), "new", "2").ok());

  ASSERT_TRUE(std::filesystem::is_symlink(registryFile()));
  EXPECT_EQ(std::filesystem::read_symlink(registryFile()), link);
  const std::string text = testsupport::readFile(dotfiles / "registry.ini");
  EXPECT_THAT(text, testing::HasSubstr("\"old\"=sz:\"1\""));
  EXPECT_THAT(text, testing::HasSubstr("\"new\"=sz:\"2\""));
  // Looks in both folders, since a temporary file could be made beside the link or beside its
  // target; after a successful write none may remain.
  for (const auto& folder : {dotfiles, registryFile().parent_path()}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
  }
}

TEST_F(FileRegistryTest, ALinkPlantedAtATemporaryNameIsNotWrittenThrough) {
  std::filesystem::create_directories(registryFile().parent_path());
  const auto victim = temp_.path() / "victim";
  testsupport::writeFile(victim, "precious");
  // The name the writer would have used when it was derived from the process id alone.
  auto planted = registryFile();
  planted += ".tmp-" + std::to_string(::getpid());
  std::filesystem::create_symlink(victim, planted);

  FileRegistry registry(registryFile());
  ASSERT_TRUE(registry.setString(create(registry, {"k"}), "v", "1").ok());
  // Three outcomes are ruled out: writing through the planted link, renaming it over the registry
  // file, and deleting it.
  EXPECT_EQ(testsupport::readFile(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(registryFile()));
  EXPECT_TRUE(std::filesystem::is_symlink(planted));
}

// ---- several processes ----

bool writeSeries(const std::filesystem::path& file, const std::string& prefix, int count) {
  // Each call has a registry object of its own, so the processes meet only in the file. Failure is
  // returned as a bool because a gtest failure recorded in a child would not reach the parent.
  FileRegistry registry(file);
  auto key = registry.createKey(kCurrentUser, {"shared", "settings"});
  if (!key.ok()) return false;
  for (int i = 0; i < count; ++i) {
    if (!registry.setString(key.value, prefix + std::to_string(i), std::to_string(i)).ok()) return false;
  }
  return true;
}

TEST_F(FileRegistryTest, WritersInSeveralProcessesLoseNothing) {
  constexpr int kPerWriter = 100;
  const std::vector<std::string> prefixes{"first", "second", "third"};
  std::vector<pid_t> children;
  // Starts at 1 because the parent writes the first series itself, beside the two children. A
  // writer that saved an outdated copy of the file would drop values another had just added.
  for (std::size_t i = 1; i < prefixes.size(); ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _exit skips the child's copies of destructors and exit handlers, so the fixture is cleaned
    // up once, by the parent. The exit status carries the result.
    if (pid == 0) ::_exit(writeSeries(registryFile(), prefixes[i], kPerWriter) ? 0 : 1);
    children.push_back(pid);
  }
  EXPECT_TRUE(writeSeries(registryFile(), prefixes[0], kPerWriter));
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  FileRegistry registry(registryFile());
  auto key = registry.openKey(kCurrentUser, {"shared", "settings"});
  ASSERT_TRUE(key.ok());
  int missing = 0;
  for (const auto& prefix : prefixes) {
    for (int i = 0; i < kPerWriter; ++i) {
      const auto data = registry.readValue(key.value, prefix + std::to_string(i));
      if (!data.ok() || settings::fromRegistryString(data.value.bytes) != std::to_string(i)) ++missing;
    }
  }
  EXPECT_EQ(missing, 0);
}

TEST_F(FileRegistryTest, AWriterKilledMidWayLeavesAWholeFileAndNoLock) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    FileRegistry registry(registryFile());
    auto key = registry.createKey(kCurrentUser, {"k"});
    // Cycles through v0 to v39, so the number of values stays bounded however long the child runs;
    // v0 is written at i = 0, 40, 80 and so on. Once the key is created, only a signal ends the
    // loop.
    for (int i = 0; key.ok(); ++i)
      registry.setString(key.value, "v" + std::to_string(i % 40), std::to_string(i));
    ::_exit(1);
  }
  // Read while the writer replaces the file again and again; every read sees a whole file.
  FileRegistry reader(registryFile());
  int reads = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  while (std::chrono::steady_clock::now() < until) {
    auto key = reader.openKey(kCurrentUser, {"k"});
    if (key.ok()) {
      const auto data = reader.readValue(key.value, "v0");
      // Not found is a fair answer here: the child may have created the key and not yet written
      // v0.
      EXPECT_TRUE(data.ok() || data.status.code == RegCode::kNotFound) << data.status.detail;
      reader.closeKey(key.value);
      ++reads;
    } else {
      EXPECT_EQ(key.status.code, RegCode::kNotFound) << key.status.detail;
    }
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_GT(reads, 0);

  // The kernel dropped the dead writer's lock: this write does not wait for ever.
  FileRegistry after(registryFile());
  ASSERT_TRUE(after.setString(create(after, {"k"}), "v0", "after").ok());
  const auto data = after.readValue(create(after, {"k"}), "v0");
  ASSERT_TRUE(data.ok()) << data.status.detail;
  EXPECT_EQ(settings::fromRegistryString(data.value.bytes), "after");
}

// String data spelled out byte by byte, so that an encoder and a decoder wrong in the same way (byte
// order, surrogates, the terminator) cannot agree with each other in a round trip.
struct StringDataCase {
  const char* name;
  const char* text;
  std::vector<std::uint8_t> data;
};

void PrintTo(const StringDataCase& c, std::ostream* os) { *os << c.name; }

class RegistryStringData : public testing::TestWithParam<StringDataCase> {};

TEST_P(RegistryStringData, IsUtf16LittleEndianWithOneNulUnit) {
  const StringDataCase& c = GetParam();
  EXPECT_EQ(settings::toRegistryString(c.text), c.data);
  EXPECT_EQ(settings::fromRegistryString(c.data), c.text);
  EXPECT_EQ(settings::cleanRegistryString(c.data), c.text);
}

// In Зв, U+0417 is stored as 17 04 and U+0432 as 32 04. U+1F4FB does not fit one unit: less
// 0x10000 it is 0xF4FB, whose upper bits give D83D and lower ten bits DCFB, stored as 3D D8 FB DC.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryStringData,
    testing::Values(
        StringDataCase{"Empty", "", {0, 0}}, StringDataCase{"Digits", "80", {'8', 0, '0', 0, 0, 0}},
        StringDataCase{"QuotedPath", "\"/a b\"", {'"', 0, '/', 0, 'a', 0, ' ', 0, 'b', 0, '"', 0, 0, 0}},
        StringDataCase{"Cyrillic", "Зв", {0x17, 0x04, 0x32, 0x04, 0, 0}},
        StringDataCase{"LastOfTheBmp", "\uFFFD", {0xFD, 0xFF, 0, 0}},
        StringDataCase{"OutsideTheBmpAsSurrogates", "\U0001F4FB", {0x3D, 0xD8, 0xFB, 0xDC, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegistryStringData, TextThatIsNotUtf8HasNoStringData) {
  // The byte ff occurs in no UTF-8 text, c0 af is an overlong form of a slash, and ed a0 80
  // encodes the surrogate U+D800. Each must be refused, not replaced by another character.
  for (const char* bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80"})
    EXPECT_FALSE(settings::toRegistryString(bad)) << bad;
}

}  // namespace
