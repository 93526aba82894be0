// HTTP(S) GET over libcurl, synchronous, with bounded time and size. The
// body is handed over in pieces as it arrives; the caller may stop the
// transfer by answering false. Only http and https are spoken. Redirects
// are followed up to limits::HttpMaxRedirects hops and only on the
// address's own scheme, host and port; any other fails with the reason.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace cc::http {

struct Options {
  long timeoutSeconds;         // whole transfer
  long connectTimeoutSeconds;  // connection set-up
  uint64_t maxBodyBytes;       // larger bodies fail
  std::string userAgent;
  Options();
};

struct Result {
  bool ok = false;        // transfer complete and status 2xx
  long status = 0;        // HTTP status, 0 when none came
  bool timedOut = false;
  bool tooLarge = false;
  bool stopped = false;   // the receiver answered false
  bool redirectRefused = false;  // sent elsewhere, or redirected too often
  std::string error;      // readable reason when not ok
};

// Receives each piece of the body; false stops the transfer.
using Receiver = std::function<bool(const char* data, size_t size)>;

Result Get(const std::string& url, const Receiver& receiver, const Options& options = Options());

// The whole body in one text (bounded by options.maxBodyBytes).
Result GetText(const std::string& url, std::string& body, const Options& options = Options());

}  // namespace cc::http
