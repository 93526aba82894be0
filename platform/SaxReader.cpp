#include "platform/SaxReader.h"

// The library is built with DTD support; its header declares the entity
// expansion bounds only when told so.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "platform/Http.h"
#include "platform/Limits.h"

namespace cc::xml {

namespace {

// Separates namespace URI, local name and prefix in the names expat hands
// over; it cannot occur in a name.
constexpr char kSep = '\x01';

constexpr size_t kChunk = 64 * 1024;
// The least piece read of a document whose size is known.
constexpr size_t kSmallChunk = 1024;

void splitName(const char* raw, std::string& uri, std::string& local, std::string& qname) {
  // The strings are the caller's, reused from one element to the next: an
  // assign within their capacity allocates nothing.
  const char* a = std::strchr(raw, kSep);
  if (!a) {
    uri.clear();
    local.assign(raw);
    qname.assign(local);
    return;
  }
  uri.assign(raw, size_t(a - raw));
  const char* b = std::strchr(a + 1, kSep);
  if (!b) {
    local.assign(a + 1);
    qname.assign(local);
    return;
  }
  local.assign(a + 1, size_t(b - a - 1));
  qname.assign(b + 1);
  qname += ':';
  qname += local;
}

// One parse: the expat parser, the pending character data and the first
// failure of a handler.
class Session {
public:
  Session(Handler& h, uint64_t maxText) : handler_(h), maxText_(maxText) {
    parser_ = XML_ParserCreateNS(nullptr, kSep);
    if (!parser_) throw std::runtime_error("cannot create the XML parser");
    handler_.parsing = parser_;
    XML_SetReturnNSTriplet(parser_, 1);
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Session::onStart, &Session::onEnd);
    XML_SetCharacterDataHandler(parser_, &Session::onText);
    XML_SetNamespaceDeclHandler(parser_, &Session::onNsStart, &Session::onNsEnd);
    XML_SetProcessingInstructionHandler(parser_, &Session::onPi);
    XML_SetUnknownEncodingHandler(parser_, &Session::onUnknownEncoding, nullptr);
    // No external entity handler and no parameter entities: nothing
    // outside the document is read.
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    // An entity bomb is refused once it has made the bound's worth of text
    // (copied into the joined text piece by piece), not eight times that.
    XML_SetBillionLaughsAttackProtectionActivationThreshold(
        parser_, static_cast<unsigned long long>(cc::limits::XmlEntityExpansionBytes));
  }
  ~Session() {
    handler_.parsing = nullptr;
    XML_ParserFree(parser_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void begin() {
    guard([&] { handler_.startDocument(); });
    rethrow();
  }

  // Feeds a piece; the last piece has final set.
  void feed(const char* data, size_t size, bool final) {
    while (true) {
      const size_t n = size > kChunk ? kChunk : size;
      const bool last = final && n == size;
      if (XML_Parse(parser_, data, int(n), last ? 1 : 0) != XML_STATUS_OK) fail();
      data += n;
      size -= n;
      if (size == 0) break;
    }
  }

  // Reads the next piece straight into the parser's own buffer (no copy)
  // through read, which answers the bytes read (0 at the end) or raises;
  // false once the last piece is parsed.
  template <class Read> bool feedFrom(Read&& read, size_t chunk = kChunk) {
    void* buffer = XML_GetBuffer(parser_, int(chunk));
    if (!buffer) fail();
    const size_t n = read(static_cast<char*>(buffer), chunk);
    if (XML_ParseBuffer(parser_, int(n), n == 0 ? 1 : 0) != XML_STATUS_OK) fail();
    return n != 0;
  }

  void end() {
    guard([&] { handler_.endDocument(); });
    rethrow();
  }

  // Raises whatever stopped the parser.
  [[noreturn]] void fail() {
    rethrow();
    const int64_t line = int64_t(XML_GetCurrentLineNumber(parser_));
    const int64_t col = int64_t(XML_GetCurrentColumnNumber(parser_)) + 1;
    if (textTooLong_)
      throw ParseError("character data longer than " + std::to_string(maxText_) + " bytes", line, col);
    const char* msg = XML_ErrorString(XML_GetErrorCode(parser_));
    throw ParseError(msg ? msg : "XML parse error", line, col);
  }

private:
  void rethrow() {
    if (pending_) {
      std::exception_ptr p = pending_;
      pending_ = nullptr;
      std::rethrow_exception(p);
    }
  }

  // Runs a handler call; its exception is kept and the parser stopped.
  template <class F> void guard(F&& f) {
    if (pending_ || stopped_) return;
    try {
      f();
    } catch (...) {
      pending_ = std::current_exception();
      stop();
    }
  }

  void stop() {
    stopped_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }

  void flushText() {
    if (text_.empty()) return;
    guard([&] { handler_.characters(text_); });
    // A short run's buffer serves the next run; a long one is let go.
    if (text_.capacity() > kChunk) std::string().swap(text_);
    else text_.clear();
  }

  static void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** atts) {
    auto* s = static_cast<Session*>(user);
    s->flushText();
    if (s->stopped_) return;
    const Name& n = s->push(name);
    // The attribute list keeps its items (and their strings' capacity)
    // from one element to the next; only the first count are this
    // element's, the list is cut to them before the handler sees it.
    size_t count = 0;
    for (size_t i = 0; atts[i]; i += 2) {
      if (count == s->attsPool_.size()) {
        s->attsPool_.emplace_back();
        s->attsRaw_.emplace_back();
      }
      // A slot whose last attribute had this name keeps its split name.
      std::string& raw = s->attsRaw_[count];
      Attribute& a = s->attsPool_[count++];
      if (std::strcmp(raw.c_str(), atts[i]) != 0) {
        raw.assign(atts[i]);
        splitName(atts[i], a.uri, a.localName, a.qName);
      }
      a.value.assign(atts[i + 1]);
    }
    s->atts_.resize(count);
    for (size_t i = 0; i < count; ++i) std::swap(s->atts_[i], s->attsPool_[i]);
    s->guard([&] { s->handler_.startElement(n.uri, n.local, n.qname, s->atts_); });
    for (size_t i = 0; i < count; ++i) std::swap(s->atts_[i], s->attsPool_[i]);
  }

  static void XMLCALL onEnd(void* user, const XML_Char* name) {
    auto* s = static_cast<Session*>(user);
    s->flushText();
    if (s->stopped_) return;
    // The end tag names the element that started last (expat has checked
    // that): its names are on the stack already.
    if (s->depth_ == 0) s->push(name);  // not for a tag expat has matched
    const Name& n = *s->open_[--s->depth_];
    s->guard([&] { s->handler_.endElement(n.uri, n.local, n.qname); });
  }

  static void XMLCALL onText(void* user, const XML_Char* data, int len) {
    auto* s = static_cast<Session*>(user);
    if (s->stopped_) return;
    if (s->text_.size() + size_t(len) > s->maxText_) {
      s->textTooLong_ = true;
      s->text_.clear();
      s->text_.shrink_to_fit();
      s->stop();
      return;
    }
    // A long run grows by doubling to powers of two, never past the cap,
    // into a buffer of exactly that size (the string's own growth may take
    // twice the cap while the text moves). Short runs grow as strings do.
    const size_t need = s->text_.size() + size_t(len);
    if (need > s->text_.capacity() && need > kChunk) {
      const uint64_t grown = std::bit_ceil(std::max<uint64_t>(need, uint64_t(s->text_.capacity()) * 2));
      std::string bigger;
      bigger.reserve(size_t(std::min<uint64_t>(grown, std::max<uint64_t>(need, s->maxText_))));
      bigger.append(s->text_);
      s->text_.swap(bigger);
    }
    s->text_.append(data, size_t(len));
  }

  static void XMLCALL onNsStart(void* user, const XML_Char* prefix, const XML_Char* uri) {
    auto* s = static_cast<Session*>(user);
    s->flushText();
    std::string p = prefix ? prefix : "", u = uri ? uri : "";
    s->guard([&] { s->handler_.startPrefixMapping(p, u); });
  }

  static void XMLCALL onNsEnd(void* user, const XML_Char* prefix) {
    auto* s = static_cast<Session*>(user);
    s->flushText();
    std::string p = prefix ? prefix : "";
    s->guard([&] { s->handler_.endPrefixMapping(p); });
  }

  static void XMLCALL onPi(void* user, const XML_Char* target, const XML_Char* data) {
    auto* s = static_cast<Session*>(user);
    s->flushText();
    std::string t = target, d = data ? data : "";
    s->guard([&] { s->handler_.processingInstruction(t, d); });
  }

  // Single-byte encodings the C library knows: a table of 256 code points.
  static int XMLCALL onUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    iconv_t cd = iconv_open("UTF-32LE", name);
    if (cd == iconv_t(-1)) return XML_STATUS_ERROR;
    for (int b = 0; b < 256; ++b) {
      char in = char(b);
      uint32_t out = 0;
      char* ip = &in;
      char* op = reinterpret_cast<char*>(&out);
      size_t il = 1, ol = 4;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || ol != 0) {
        if (errno == EINVAL) {  // a lead byte of a multi-byte encoding
          iconv_close(cd);
          return XML_STATUS_ERROR;
        }
        info->map[b] = -1;  // undefined byte
      } else {
        info->map[b] = int(out);
      }
    }
    iconv_close(cd);
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
  }

  XML_Parser parser_ = nullptr;
  Handler& handler_;
  uint64_t maxText_;
  std::string text_;
  // The names of the open elements, one entry per depth. A name is split
  // once and kept (up to a bound of names; past it each depth has a name of
  // its own, split whenever it changes); an element named as the last one
  // at its depth (the common case in a document of many alike records) is
  // not even looked up; nor is one named as the element that followed the
  // last one's name at its depth the time before (the next field of a
  // record).
  struct Name {
    std::string raw, uri, local, qname;
    // A kept name that followed this one at its depth (checked before use).
    mutable const Name* follow = nullptr;
  };
  static constexpr size_t kMaxKeptNames = 4096;
  const Name& push(const char* raw) {
    if (depth_ == open_.size()) {
      open_.push_back(nullptr);
      own_.emplace_back();
    }
    const Name*& slot = open_[depth_];
    Name& own = own_[depth_++];
    // One pass over the name (no length first).
    const Name* const before = slot;
    if (before) {
      if (std::strcmp(before->raw.c_str(), raw) == 0) return *before;
      if (const Name* f = before->follow; f && std::strcmp(f->raw.c_str(), raw) == 0) return *(slot = f);
    }
    const std::string_view key(raw);
    const Name* found = nullptr;
    if (const auto it = kept_.find(key); it != kept_.end()) {
      found = it->second;
    } else {
      Name* n = &own;
      if (kept_.size() < kMaxKeptNames) n = &keptNames_.emplace_back();
      n->raw.assign(key);
      n->follow = nullptr;
      splitName(raw, n->uri, n->local, n->qname);
      if (n != &own) kept_.emplace(std::string_view(n->raw), n);
      found = n;
    }
    // Only kept names are followed: a depth's own name changes with it.
    if (before && found != &own && before != &own) before->follow = found;
    return *(slot = found);
  }
  // Names kept (their texts do not move: a deque's items stay in place).
  std::deque<Name> keptNames_;
  std::unordered_map<std::string_view, const Name*> kept_;
  // By depth: the open element's name, and a name of the depth's own.
  std::vector<const Name*> open_;
  std::deque<Name> own_;
  size_t depth_ = 0;
  // The attributes of the current element, reused, and the name each slot
  // was split from.
  std::vector<Attribute> atts_, attsPool_;
  std::vector<std::string> attsRaw_;
  std::exception_ptr pending_;
  bool stopped_ = false;
  bool textTooLong_ = false;
};

}  // namespace

Reader::Reader()
    : maxText_(limits::MaxXmlTextBytes),
      httpTimeout_(limits::HttpTimeoutSeconds),
      httpMax_(limits::MaxHttpBodyBytes) {}

int64_t Handler::markupOffset() const {
  return parsing ? int64_t(XML_GetCurrentByteIndex(static_cast<XML_Parser>(parsing))) : -1;
}

int64_t Handler::markupBytes() const {
  return parsing ? int64_t(XML_GetCurrentByteCount(static_cast<XML_Parser>(parsing))) : 0;
}

void Reader::parseText(const std::string& text, Handler& handler) {
  Session s(handler, maxText_);
  s.begin();
  s.feed(text.data(), text.size(), true);
  s.end();
}

void Reader::parseBytes(std::string_view bytes, Handler& handler) {
  parseBytes(std::span<const std::string_view>(&bytes, 1), handler);
}

void Reader::parseBytes(std::span<const std::string_view> pieces, Handler& handler) {
  Session s(handler, maxText_);
  s.begin();
  // Each piece goes to the parser as it lies, in parts of at most kChunk:
  // the parser copies each into a buffer of its own that the next reuses,
  // and a handler that stops early (a look at the root) leaves the rest
  // unread.
  for (size_t i = 0; i < pieces.size(); ++i) s.feed(pieces[i].data(), pieces[i].size(), i + 1 == pieces.size());
  if (pieces.empty()) s.feed(nullptr, 0, true);
  s.end();
}

void Reader::parseFile(const std::string& path, Handler& handler) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SourceError(path + ": " + std::strerror(errno));
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  Session s(handler, maxText_);
  s.begin();
  while (s.feedFrom([&](char* buffer, size_t size) {
    while (true) {
      const ssize_t n = ::read(fd, buffer, size);
      if (n >= 0) return size_t(n);
      if (errno != EINTR) throw SourceError(path + ": " + std::strerror(errno));
    }
  })) {
  }
  s.end();
}

void Reader::parseStream(const std::function<int64_t(char*, size_t)>& read, const std::string& name,
                         Handler& handler, uint64_t sizeHint) {
  // A piece of the whole document and one byte more (the end is seen in
  // the same buffer), from kSmallChunk up to kChunk.
  const size_t chunk = sizeHint == 0 || sizeHint >= kChunk
                           ? kChunk
                           : std::max(kSmallChunk, size_t(sizeHint) + 1);
  Session s(handler, maxText_);
  s.begin();
  while (s.feedFrom(
      [&](char* buffer, size_t size) {
        const int64_t n = read(buffer, size);
        if (n < 0) throw SourceError(name + ": " + std::strerror(errno));
        return size_t(n);
      },
      chunk)) {
  }
  s.end();
}

void Reader::parseUrl(const std::string& url, Handler& handler) {
  Session s(handler, maxText_);
  s.begin();
  // Parse errors inside the transfer are kept and raised after it.
  std::exception_ptr failure;
  http::Options opt;
  opt.timeoutSeconds = httpTimeout_;
  opt.maxBodyBytes = httpMax_;
  http::Result r = http::Get(
      url,
      [&](const char* d, size_t n) {
        try {
          s.feed(d, n, false);
          return true;
        } catch (...) {
          failure = std::current_exception();
          return false;
        }
      },
      opt);
  if (failure) std::rethrow_exception(failure);
  if (!r.ok) throw SourceError(url + ": " + r.error);
  s.feed(nullptr, 0, true);
  s.end();
}

}  // namespace cc::xml
