/*
 * Fetches a web address over HTTP or HTTPS with libcurl and streams the body to a caller's
 * Receiver. Get checks that the address parses, then loops over one easy handle: each hop sets the
 * options again, runs with the time left before one shared deadline, and onData counts body bytes
 * against maxBodyBytes while skipping redirect bodies. Redirects are followed by hand, only to the
 * same scheme, host and port and only up to HttpMaxRedirects. Transfer carries the state between
 * Get and onData, and Result tells which failure ended the request. GetText collects the body into
 * a string.
 */
#include "platform/Http.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/Limits.h"

namespace cc::http {

namespace {

void globalInit() {
  static std::once_flag once;
  // call_once runs curl_global_init a single time, even when several threads call Get.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const Receiver* receiver;
  uint64_t max;
  CURL* curl = nullptr;
  uint64_t received = 0;
  bool tooLarge = false;
  bool stopped = false;
};

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t onData(char* ptr, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  // The body of a redirect is not the answer.
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (isRedirectStatus(status)) return n;
  // The limit is checked before the bytes are counted or passed on. With max 100 and 90 received,
  // a 20-byte chunk gives 110, so it is refused whole. Returning a count other than n makes
  // libcurl abort with a write error.
  if (t->received + n > t->max) {
    t->tooLarge = true;
    return 0;  // aborts the transfer
  }
  t->received += n;
  try {
    // When the receiver tests false, the bytes are counted but passed to no one.
    if (*t->receiver && !(*t->receiver)(ptr, n)) {
      t->stopped = true;
      return 0;
    }
  } catch (...) {
    // Never let an exception cross libcurl; the caller learns of the stop.
    t->stopped = true;
    return 0;
  }
  return n;
}

}  // namespace

Options::Options()
    : timeoutSeconds(limits::HttpTimeoutSeconds),
      connectTimeoutSeconds(limits::HttpConnectTimeoutSeconds),
      maxBodyBytes(limits::MaxHttpBodyBytes) {}

namespace {

// Scheme, host and port of an address, lower case, the port filled in
// from the scheme; false when the address does not parse.
bool origin(const std::string& url, std::string& scheme, std::string& host, std::string& port) {
  // The deleter frees the parsed address on every return path.
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  const auto part = [&](CURLUPart which, unsigned flags, std::string& out) {
    char* text = nullptr;
    if (curl_url_get(u.get(), which, &text, flags) != CURLUE_OK || !text) return false;
    out = text;
    curl_free(text);
    // Only ASCII letters are lowered, so that hosts and schemes compare without regard to case.
    // CURLU_DEFAULT_PORT fills in the port from the scheme, so an address with an explicit default
    // port matches one without it.
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return true;
  };
  return part(CURLUPART_SCHEME, 0, scheme) && part(CURLUPART_HOST, 0, host) &&
         part(CURLUPART_PORT, CURLU_DEFAULT_PORT, port);
}

}  // namespace

Result Get(const std::string& url, const Receiver& receiver, const Options& options) {
  globalInit();
  Result r;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    r.error = "cannot start an HTTP transfer";
    return r;
  }
  std::string scheme, host, port;
  if (!origin(url, scheme, host, port)) {
    r.error = "not a web address: " + url;
    return r;
  }
  // Redirects are followed here, not by libcurl, so that each one can be
  // held to the address's own scheme, host and port: a service must not
  // send its callers to another machine. The time bound covers all hops.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  // received and the flags are not reset between hops, so the body limit covers everything
  // accepted across the whole request.
  Transfer t{&receiver, options.maxBodyBytes, curl.get()};
  std::string current = url;
  for (long hop = 0;; ++hop) {
    char errbuf[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    const long long leftMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    curl_easy_setopt(c, CURLOPT_URL, current.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // The remaining time can be zero or negative, and libcurl treats a timeout of 0 as no timeout,
    // so it is clamped to at least 1 ms.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(leftMs > 1 ? leftMs : 1));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    // This keeps libcurl from using signals for timeouts, which a multi-threaded program needs.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // errbuf is declared again on each hop, so its address is set again each time.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    if (options.maxBodyBytes < uint64_t(INT64_MAX))
      curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.maxBodyBytes));
    if (!options.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options.userAgent.c_str());
    const CURLcode code = curl_easy_perform(c);
    r.status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    // These are tested before the curl code, because a refusal in onData also ends in a write
    // error and would otherwise be reported as that.
    r.tooLarge = t.tooLarge || code == CURLE_FILESIZE_EXCEEDED;
    r.stopped = t.stopped;
    r.timedOut = code == CURLE_OPERATION_TIMEDOUT;
    if (r.tooLarge) {
      r.error = "response larger than " + std::to_string(options.maxBodyBytes) + " bytes";
      return r;
    }
    if (r.stopped) {
      r.error = "transfer stopped by the receiver";
      return r;
    }
    if (code != CURLE_OK) {
      r.error = errbuf[0] ? errbuf : curl_easy_strerror(code);
      return r;
    }
    char* next = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    if (isRedirectStatus(r.status) && next && *next) {
      const std::string target = next;
      std::string s2, h2, p2;
      // hop counts the redirects already followed, so at most HttpMaxRedirects are followed and
      // the next one is refused.
      if (hop >= limits::HttpMaxRedirects) {
        r.error = "more than " + std::to_string(limits::HttpMaxRedirects) + " redirects, the last to " + target;
        r.redirectRefused = true;
        return r;
      }
      if (!origin(target, s2, h2, p2)) {
        r.error = "redirect to an address that does not parse: " + target;
        r.redirectRefused = true;
        return r;
      }
      if (s2 != scheme) {
        r.error = "redirect to another scheme refused: " + target;
        r.redirectRefused = true;
        return r;
      }
      // Each target is compared with the first address, not with the previous hop.
      if (h2 != host || p2 != port) {
        r.error = "redirect to another host refused: " + target;
        r.redirectRefused = true;
        return r;
      }
      current = target;
      continue;
    }
    // A 3xx status without a usable Location also ends here.
    if (r.status < 200 || r.status > 299) {
      r.error = "HTTP status " + std::to_string(r.status);
      return r;
    }
    r.ok = true;
    return r;
  }
}

Result GetText(const std::string& url, std::string& body, const Options& options) {
  // Redirect bodies never reach the string, but a failed transfer can leave part of a body in it.
  body.clear();
  return Get(url, [&](const char* d, size_t n) {
    body.append(d, n);
    return true;
  }, options);
}

}  // namespace cc::http
