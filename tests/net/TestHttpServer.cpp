/*
 * Starts a Python HTTP server as a child process, builds addresses that reach it and counts the
 * requests it logged. The constructor gives the child two paths in the temporary folder and waits
 * for a port to appear in one, so the address methods have a real port to use. The other is the
 * request log, read afresh on each query. With serve(), the wanted answer travels in the address
 * itself.
 */
#include "TestHttpServer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace nettest {

TestHttpServer::TestHttpServer(const std::filesystem::path& root, const std::filesystem::path& cert,
                               const std::filesystem::path& key)
    : tls_(!cert.empty()) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   (testsupport::sourceDir() / "tests/net/http_test_server.py").string(),
                                   "--log",
                                   (folder_ / "requests").string(),
                                   "@" + (folder_ / "port").string(),
                                   root.string()};
  if (tls_) {
    argv.push_back(cert.string());
    argv.push_back(key.string());
  }
  process_ = std::make_unique<testsupport::ChildProcess>(argv);
  port_ = testsupport::readPortFile(folder_ / "port", std::chrono::seconds(15));
  // Zero means no port was read within 15 seconds. The throw still destroys process_ and folder_,
  // which are already built.
  if (port_ == 0) {
    throw std::runtime_error("the test HTTP server did not start");
  }
}

// process_ is declared after folder_, so it is destroyed first, while the folder with the port
// file and log still exists.
TestHttpServer::~TestHttpServer() = default;

std::string TestHttpServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string TestHttpServer::serve(int status, std::string_view contentType, std::string_view body,
                                  std::string_view extraQuery) const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (char c : body) {
    // Hex carries any byte through the query: "ok" becomes 6f6b. Without the cast, a signed char
    // such as 0xE9 would give a negative index.
    hex += kHex[static_cast<unsigned char>(c) >> 4];
    hex += kHex[static_cast<unsigned char>(c) & 0x0F];
  }
  std::string path = "/serve?status=" + std::to_string(status) + "&hex=" + hex;
  if (!contentType.empty()) path += "&ct=" + escape(contentType);
  // Appended unescaped, so the caller must escape the values in it.
  if (!extraQuery.empty()) path += "&" + std::string(extraQuery);
  return url(path);
}

std::vector<std::string> TestHttpServer::requests() const {
  std::vector<std::string> paths;
  std::ifstream log(folder_ / "requests");
  // Each line is the path, a space and the User-Agent; a line still being written has no newline yet.
  for (std::string line; std::getline(log, line) && !log.eof();)
    paths.push_back(line.substr(0, line.find(' ')));
  return paths;
}

int TestHttpServer::requestsFor(std::string_view url) const {
  // url("") is the scheme, host and port, cut off by length alone; the rest must equal a logged
  // path, query included.
  const std::string path(url.substr(this->url("").size()));
  const auto paths = requests();
  return static_cast<int>(std::count(paths.begin(), paths.end(), path));
}

std::string escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

Certificate makeSelfSignedCertificate(const std::filesystem::path& folder) {
  Certificate c{folder / "cert.pem", folder / "key.pem"};
  // TLS clients match an IP host against subjectAltName, so the address is given there too; -nodes
  // leaves the key without a passphrase.
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      c.key.string() + "' -out '" + c.cert.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
  return c;
}

}  // namespace nettest
