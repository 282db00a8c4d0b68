#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace nettest {

// http_test_server.py run as a child process on a free loopback port for the life of the object.
class TestHttpServer {
 public:
  // Serves directory documents from `root`; with a certificate and key, over TLS.
  // Throws std::runtime_error when the server does not listen within a few seconds.
  explicit TestHttpServer(const std::filesystem::path& root, const std::filesystem::path& cert = {},
                          const std::filesystem::path& key = {});
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path (https when serving TLS).
  std::string url(std::string_view path) const;
  // The /serve address answering `status` with this Content-Type (none when empty) and body.
  std::string serve(int status, std::string_view contentType, std::string_view body,
                    std::string_view extraQuery = {}) const;
  // The path and query of every request that reached the server so far, in the order they came.
  std::vector<std::string> requests() const;
  // How many requests for this address (of this server) came so far.
  int requestsFor(std::string_view url) const;

 private:
  testsupport::TempDir folder_;  // the port file
  int port_ = 0;
  bool tls_ = false;
  std::unique_ptr<testsupport::ChildProcess> process_;
};

// Query-string escape of every byte but letters and digits.
std::string escape(std::string_view text);

struct Certificate {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// A self-signed certificate for 127.0.0.1 made with the openssl tool in `folder`.
Certificate makeSelfSignedCertificate(const std::filesystem::path& folder);

}  // namespace nettest
