// The audio library as the program loads it: the module lumofm-audio.so, which loads its decoders from
// lumofm-decoder.so beside itself. A stream plays through the real files; without a usable decoder
// module every stream open fails with kErrorDriver, and the reason is written once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestServer.h"
#include "TestSupport.h"
#include "platform/SharedModule.h"
#include "platform/StartTrace.h"
#include "playback/AudioLibrary.h"

using namespace playback;
namespace fs = std::filesystem;

namespace {

fs::path builtModules() { return testsupport::binaryDir() / "bin"; }

// The library of the module `file`, made through its entry point as app/AudioModule does. A copy at
// another path is a load of its own, with decoders of its own.
std::unique_ptr<AudioLibrary> loadLibrary(const fs::path& file) {
  std::string error;
  const platform::SharedModule module = platform::SharedModule::open(file, error);
  if (!module) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  using Entry = AudioLibrary* (*)(platform::TracePointFunction);
  const auto entry = reinterpret_cast<Entry>(module.symbol("lumofm_audio_library_2", error));
  if (!entry) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  return std::unique_ptr<AudioLibrary>(entry(&platform::tracePoint));
}

// Standard error goes to a file while this lives.
class CapturedStderr {
 public:
  explicit CapturedStderr(fs::path file) : file_(std::move(file)) {
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedStderr() { restore(); }
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::vector<std::string> lines() {
    restore();
    std::vector<std::string> all;
    std::istringstream text(testsupport::readFile(file_));
    for (std::string line; std::getline(text, line);) all.push_back(line);
    return all;
  }

 private:
  fs::path file_;
  int saved_ = -1;
};

class DecoderModule : public ::testing::Test {
 protected:
  DecoderModule() {
    server_.route("/tone.mp3", [](audiotest::TestServer::Connection& c) {
      audiotest::StreamScript script;
      script.audio = audiotest::fixture("tone440.mp3");
      audiotest::playScript(c, script);
    });
  }
  // Opens the station on the silent output; the handle, or 0 with the code in `error`.
  StreamHandle open(AudioLibrary& library, int& error) {
    const StreamHandle stream = library.StreamCreateURL(server_.url("/tone.mp3"), 0, kStreamBlock, nullptr);
    error = library.ErrorGetCode();
    return stream;
  }

  audiotest::TestServer server_;
  testsupport::TempDir dir_;
};

TEST_F(DecoderModule, TheBuiltModulesPlayAStream) {
  std::unique_ptr<AudioLibrary> library = loadLibrary(builtModules() / "lumofm-audio.so");
  ASSERT_TRUE(library);
  ASSERT_TRUE(library->Init(0, 44100, 0));
  int error = -1;
  const StreamHandle stream = open(*library, error);
  EXPECT_NE(stream, 0u);
  EXPECT_EQ(error, kOk);
  EXPECT_TRUE(library->ChannelPlay(stream, false));
  library->Free();
}

struct MissingCase {
  const char* name;
  // What lies beside the audio module as lumofm-decoder.so; empty for nothing.
  std::string decoderModule;
  const char* reason;  // the loader's words for it
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class NoDecoderModule : public DecoderModule, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(NoDecoderModule, EveryOpenFailsWithTheDriverErrorAndTheReasonIsWrittenOnce) {
  // A copy of the audio module in a folder of its own, beside which its decoders are looked for.
  const fs::path audioModule = dir_ / "lumofm-audio.so";
  fs::copy_file(builtModules() / "lumofm-audio.so", audioModule);
  const fs::path decoderModule = dir_ / "lumofm-decoder.so";
  if (!GetParam().decoderModule.empty()) fs::copy_file(GetParam().decoderModule, decoderModule);

  CapturedStderr captured(dir_ / "stderr");
  std::unique_ptr<AudioLibrary> library = loadLibrary(audioModule);
  ASSERT_TRUE(library);
  ASSERT_TRUE(library->Init(0, 44100, 0));
  for (int attempt = 0; attempt < 2; ++attempt) {
    int error = -1;
    EXPECT_EQ(open(*library, error), 0u) << "attempt " << attempt;
    EXPECT_EQ(error, kErrorDriver) << "attempt " << attempt;
  }
  library->Free();

  std::vector<std::string> said;
  for (const std::string& line : captured.lines())
    if (line.find("lumofm-decoder.so") != std::string::npos) said.push_back(line);
  ASSERT_EQ(said.size(), 1u) << "lines naming the decoder module: " << said.size();
  EXPECT_EQ(said[0].rfind("lumofm-audio: no decoders from " + decoderModule.string() + ": ", 0), 0u)
      << said[0];
  EXPECT_NE(said[0].find(GetParam().reason), std::string::npos) << said[0];
}

std::string systemLibrary(const char* name) {
  for (const char* folder : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib", "/usr/lib"})
    if (fs::exists(fs::path(folder) / name)) return (fs::path(folder) / name).string();
  return {};
}

INSTANTIATE_TEST_SUITE_P(Cases, NoDecoderModule,
                         ::testing::Values(MissingCase{"missing", "", "cannot open shared object file"},
                                           MissingCase{"another_library", systemLibrary("libz.so.1"),
                                                       "undefined symbol: lumofm_decoder_1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
