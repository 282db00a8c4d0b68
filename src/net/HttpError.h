#pragma once

#include <string>

namespace net {

enum class HttpErrorKind {
  kInvalidUrl,        // empty or malformed address
  kProtocolRefused,   // a scheme other than http or https, also as a redirect target
  kConnect,           // host not found, connection refused or broken
  kTimeout,           // no connection, or no data for too long
  kTls,               // handshake failed or the certificate was not trusted
  kTooManyRedirects,  // more redirects in a row than allowed
  kHttpStatus,        // the final answer's status is outside 200-299
  kTooLarge,          // the body is larger than the client accepts
  kDecode,            // the body's charset is unknown
  kTransfer,          // anything else that broke the transfer
  kCancelled,         // cancel() was called
};

// Why a request failed. `message` is a complete English sentence fit for an error box;
// `httpStatus` is the final status code when an answer arrived, 0 otherwise.
struct HttpError {
  HttpErrorKind kind = HttpErrorKind::kTransfer;
  std::string message;
  long httpStatus = 0;
};

}  // namespace net
