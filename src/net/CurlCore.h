#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>

// What the HTTP client and the audio library's stream source have in common over libcurl: how a
// handle is set up and what a transfer's result code means. No Qt here: the audio module links it.
namespace net {

// Redirects followed in a row before a request fails.
inline constexpr long kMaxRedirects = 15;

// Once per process, before the first handle; any thread.
void initCurlOnce();

struct CurlSetUp {
  std::string userAgent;
  std::chrono::milliseconds connectTimeout{0};
  // PEM file of the authorities servers' certificates are checked against; empty: the system's.
  std::string caFile;
  bool followRedirects = true;
  // CURL_ERROR_SIZE bytes for curl's own words on a failure, alive while the handle is; or none.
  char* errorBuffer = nullptr;
};

// The options every request shares, set on a fresh or reset easy handle: HTTP/1.1 over http and https
// only (redirect targets too), at most kMaxRedirects redirects, never a proxy, the server's
// certificate and name always checked, no signals, and no wait for a hung name lookup on the way out.
void setUpCurl(CURL* easy, const CurlSetUp& setUp);

// Why a transfer ended, in the terms both users of curl tell apart.
enum class CurlFailure {
  kNone,
  kBadAddress,        // malformed or empty
  kSchemeRefused,     // not http or https, also as a redirect target (or no HTTP answer at all)
  kNoHost,            // the name lookup failed
  kConnection,        // refused, dropped, or nothing came back
  kTimeout,           // one of curl's own time limits
  kTls,               // handshake or certificate
  kTooManyRedirects,  // more than kMaxRedirects
  kTooLarge,          // larger than the handle allows
  kOutOfMemory,       // curl could not allocate
  kStopped,           // a callback of ours ended it; the caller knows why
  kOther,             // anything else, a bad status under CURLOPT_FAILONERROR included
};
CurlFailure classifyCurl(CURLcode code);

// curl's words for the failure: what it wrote into the error buffer, else its text for the code.
std::string curlDetail(CURLcode code, const char* errorBuffer);

}  // namespace net
