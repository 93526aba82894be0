#include "platform/Http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/Limits.h"

namespace cc::http {

namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const Receiver* receiver;
  uint64_t max;
  uint64_t received = 0;
  bool tooLarge = false;
  bool stopped = false;
};

size_t onData(char* ptr, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  if (t->received + n > t->max) {
    t->tooLarge = true;
    return 0;  // aborts the transfer
  }
  t->received += n;
  try {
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

Result Get(const std::string& url, const Receiver& receiver, const Options& options) {
  globalInit();
  Result r;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    r.error = "cannot start an HTTP transfer";
    return r;
  }
  Transfer t{&receiver, options.maxBodyBytes};
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits::HttpMaxRedirects);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, options.timeoutSeconds);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  if (options.maxBodyBytes < uint64_t(INT64_MAX))
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.maxBodyBytes));
  if (!options.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options.userAgent.c_str());
  const CURLcode code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  r.tooLarge = t.tooLarge || code == CURLE_FILESIZE_EXCEEDED;
  r.stopped = t.stopped;
  r.timedOut = code == CURLE_OPERATION_TIMEDOUT;
  if (r.tooLarge) {
    r.error = "response larger than " + std::to_string(options.maxBodyBytes) + " bytes";
  } else if (r.stopped) {
    r.error = "transfer stopped by the receiver";
  } else if (code != CURLE_OK) {
    r.error = errbuf[0] ? errbuf : curl_easy_strerror(code);
  } else if (r.status < 200 || r.status > 299) {
    r.error = "HTTP status " + std::to_string(r.status);
  } else {
    r.ok = true;
  }
  return r;
}

Result GetText(const std::string& url, std::string& body, const Options& options) {
  body.clear();
  return Get(url, [&](const char* d, size_t n) {
    body.append(d, n);
    return true;
  }, options);
}

}  // namespace cc::http
