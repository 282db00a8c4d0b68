// https streams: a server whose certificate is not trusted is refused with the TLS error.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>

#include "TestSupport.h"
#include "audio/Library.h"

extern char** environ;

using namespace playback;

namespace {

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

TEST(StreamTls, SelfSignedServerIsATlsError) {
  testsupport::TempDir dir;
  const std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
  const pid_t gen =
      spawn({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
             cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  ASSERT_GT(gen, 0);
  int status = 0;
  ::waitpid(gen, &status, 0);
  ASSERT_EQ(status, 0) << "openssl could not make a test certificate";

  const int port = testsupport::freePort();
  testsupport::writeFile(
      dir / "serve.py",
      "import http.server, ssl, sys\n"
      "class H(http.server.BaseHTTPRequestHandler):\n"
      "    def do_GET(self):\n"
      "        self.send_response(200); self.send_header('Content-Type','audio/mpeg');"
      " self.end_headers(); self.wfile.write(b'\\xff' * 1000)\n"
      "    def log_message(self, *a): pass\n"
      "s = http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H)\n"
      "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); c.load_cert_chain(sys.argv[2], sys.argv[3])\n"
      "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
      "s.serve_forever()\n");
  const pid_t server =
      spawn({"/usr/bin/python3", (dir / "serve.py").string(), std::to_string(port), cert, key});
  ASSERT_GT(server, 0);
  ASSERT_TRUE(testsupport::waitForPort(port, std::chrono::seconds(10)));

  auto lib = audio::createLibrary();
  ASSERT_TRUE(lib->Init(0, 44100, 0));
  EXPECT_EQ(lib->StreamCreateURL("https://127.0.0.1:" + std::to_string(port) + "/", 0, 0, nullptr), 0u);
  EXPECT_EQ(lib->ErrorGetCode(), kErrorSsl);
  lib->Free();
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
}

}  // namespace
