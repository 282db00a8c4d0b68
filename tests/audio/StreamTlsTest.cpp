// https streams from a server of the test's own on loopback. Its certificates come from an authority
// the test makes: named to the library, that authority's certificate for 127.0.0.1 plays with real
// decoding; a certificate the checks must refuse is refused with the TLS error whatever is named.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestHttpServer.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "ToneAnalysis.h"
#include "audio/Library.h"

extern char** environ;

using namespace playback;
using namespace std::chrono_literals;

namespace {

// Runs a program to its end; true when it exits with 0.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

enum class Served {
  kFromAuthority,                   // the authority's certificate for 127.0.0.1
  kFromAuthorityForAnotherAddress,  // the authority's certificate for 127.0.0.2
  kSelfSigned,                      // a certificate for 127.0.0.1 that nobody vouches for
};

struct TlsCase {
  const char* name;
  Served served;
  bool authorityNamed;  // the library is told to trust the test's authority
  bool plays;           // else refused with kErrorSsl
};

void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }

class StreamTls : public testing::TestWithParam<TlsCase> {
 protected:
  // The authority and the certificates, made once for every row.
  static void SetUpTestSuite() {
    certs_ = new testsupport::TempDir;
    const auto at = [](const std::string& name) { return (*certs_ / name).string(); };
    const std::vector<std::string> newKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                             "-nodes"};
    const auto withKey = [&](std::vector<std::string> args) {
      args.insert(args.begin() + 3, newKey.begin(), newKey.end());
      return args;
    };
    made_ = run(withKey({"/usr/bin/openssl", "req", "-x509", "-keyout", at("authority.key"), "-out",
                         at("authority.pem"), "-days", "2", "-subj", "/CN=Test authority"}));
    try {
      selfSigned_ = nettest::makeSelfSignedCertificate(certs_->path());
    } catch (const std::exception&) {
      made_ = false;
    }
    // Server certificates as a public authority issues them: for one address, for servers only.
    int serial = 1;
    for (const std::string address : {"127.0.0.1", "127.0.0.2"}) {
      testsupport::writeFile(*certs_ / (address + ".ext"),
                             "subjectAltName=IP:" + address +
                                 "\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                 "extendedKeyUsage=serverAuth\n");
      made_ =
          made_ &&
          run(withKey({"/usr/bin/openssl", "req", "-new", "-keyout", at(address + ".key"), "-out",
                       at(address + ".csr"), "-subj", "/CN=" + address})) &&
          run({"/usr/bin/openssl", "x509", "-req", "-in", at(address + ".csr"), "-CA", at("authority.pem"),
               "-CAkey", at("authority.key"), "-set_serial", std::to_string(++serial), "-days", "2",
               "-extfile", at(address + ".ext"), "-out", at(address + ".pem")});
    }
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(made_) << "openssl could not make the test's certificates"; }

  // Starts the TLS server with the certificate of `served`; its port.
  int serve(Served served) {
    const auto issued = [](const std::string& address) {
      return nettest::Certificate{*certs_ / (address + ".pem"), *certs_ / (address + ".key")};
    };
    const nettest::Certificate c = served == Served::kFromAuthority                    ? issued("127.0.0.1")
                                   : served == Served::kFromAuthorityForAnotherAddress ? issued("127.0.0.2")
                                                                                       : selfSigned_;
    testsupport::writeFile(dir / "tone440.mp3", audiotest::fixture("tone440.mp3"));
    server = std::make_unique<nettest::TestHttpServer>(dir.path(), c.cert, c.key);
    return server->port();
  }

  static testsupport::TempDir* certs_;
  static nettest::Certificate selfSigned_;
  static bool made_;
  testsupport::TempDir dir;
  audiotest::ScopedEnv driver{"SDL_AUDIODRIVER", "disk"};
  audiotest::ScopedEnv file{"SDL_DISKAUDIOFILE", (dir / "out.raw").string()};
  std::unique_ptr<nettest::TestHttpServer> server;
};

testsupport::TempDir* StreamTls::certs_ = nullptr;
nettest::Certificate StreamTls::selfSigned_;
bool StreamTls::made_ = false;

TEST_P(StreamTls, PlaysOnlyWhatTheNamedAuthorityVouchesForAtItsAddress) {
  const TlsCase& c = GetParam();
  const int port = serve(c.served);
  ASSERT_NE(port, 0) << "the TLS test server did not start";

  audio::Library lib(audio::kLibraryVersion);
  if (c.authorityNamed) lib.trustAuthorities((*certs_ / "authority.pem").string());
  ASSERT_TRUE(lib.Init(-1, 44100, 0));
  lib.SetConfig(kConfigNetPrebuf, 0);
  const StreamHandle h = lib.StreamCreateURL(server->url("/files/tone440.mp3?ct=audio/mpeg"), 0, 0, nullptr);
  if (!c.plays) {
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(lib.ErrorGetCode(), kErrorSsl);
    lib.Free();
    return;
  }
  ASSERT_NE(h, 0u) << "error " << lib.ErrorGetCode();
  ASSERT_TRUE(lib.ChannelPlay(h, false));
  // Half a second of the tone after a tenth for the decoder's start, judged as the sound tests do.
  constexpr std::size_t kSettle = 4410, kJudge = 17640;
  const auto recording = dir / "out.raw";
  const auto sound = [&] { return audiotest::soundBetween(audiotest::readStereoFloat(recording), 0); };
  EXPECT_TRUE(testsupport::waitFor([&] { return sound().size() / 2 >= kSettle + kJudge; }, 30s))
      << "no sound";
  ASSERT_TRUE(lib.Free());
  const auto heard = sound();
  ASSERT_GE(heard.size() / 2, kSettle + kJudge);
  const auto tone = audiotest::measureTone(heard, kSettle, kJudge, 44100);
  EXPECT_NEAR(tone.frequency, 440, 440 * 0.03);
  const double mono = 0.125 / std::sqrt(2.0);  // the fixture's sine at 1/8, on both sides
  EXPECT_NEAR(tone.rms, mono, mono * 0.15);
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, StreamTls,
    testing::Values(TlsCase{"AuthorityNamedPlays", Served::kFromAuthority, true, true},
                    // The system's authorities do not know the test's.
                    TlsCase{"AuthorityNotNamedIsRefused", Served::kFromAuthority, false, false},
                    TlsCase{"SelfSignedIsRefused", Served::kSelfSigned, false, false},
                    TlsCase{"SelfSignedIsRefusedWithTheAuthorityNamed", Served::kSelfSigned, true, false},
                    // The host name is checked too: a good certificate for another address is no use.
                    TlsCase{"AnotherAddressIsRefusedWithTheAuthorityNamed",
                            Served::kFromAuthorityForAnotherAddress, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
