#include "net/CurlCore.h"

#include <mutex>

namespace net {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void setUpCurl(CURL* easy, const CurlSetUp& setUp) {
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A time limit or cancel must hold during a hung name lookup too: curl then leaves its resolver
  // thread to finish on its own instead of waiting for getaddrinfo.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  if (setUp.errorBuffer) curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, setUp.errorBuffer);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, setUp.userAgent.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, setUp.followRedirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  // An empty proxy also keeps http_proxy and friends from the environment out.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // Only whose authorities vouch for a server may be named, never whether it is checked.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!setUp.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, setUp.caFile.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(setUp.connectTimeout.count()));
}

CurlFailure classifyCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return CurlFailure::kNone;
    case CURLE_URL_MALFORMAT:
      return CurlFailure::kBadAddress;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return CurlFailure::kSchemeRefused;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return CurlFailure::kNoHost;
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return CurlFailure::kConnection;
    case CURLE_OPERATION_TIMEDOUT:
      return CurlFailure::kTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return CurlFailure::kTls;
    case CURLE_TOO_MANY_REDIRECTS:
      return CurlFailure::kTooManyRedirects;
    case CURLE_FILESIZE_EXCEEDED:
      return CurlFailure::kTooLarge;
    case CURLE_OUT_OF_MEMORY:
      return CurlFailure::kOutOfMemory;
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
      return CurlFailure::kStopped;
    default:
      return CurlFailure::kOther;
  }
}

std::string curlDetail(CURLcode code, const char* errorBuffer) {
  return errorBuffer && errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
}

}  // namespace net
