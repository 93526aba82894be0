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
#include <optional>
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

// The buffer of a long run of character data (past kChunk), once its run
// is handed over or its parse ends, is kept for the next long run on the
// same thread, up to this size: a new one of a megabyte costs a page fault
// for every page of it, and its copies on the way there (each of an entity
// bomb, which runs up to the expansion bound before it is refused, or of a
// document of long texts). One at most per thread.
constexpr size_t kSpareTextBytes = size_t(2) << 20;
thread_local std::string tSpareText;

// Gives a long run's buffer to the spare (when it is larger than the one
// kept and not past the bound); text is left empty, without a long buffer.
void keepSpareText(std::string& text) {
  if (text.capacity() > tSpareText.capacity() && text.capacity() <= kSpareTextBytes) tSpareText.swap(text);
  std::string().swap(text);
}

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

void swapAttribute(Attribute& a, Attribute& b) noexcept {
  a.uri.swap(b.uri);
  a.localName.swap(b.localName);
  a.qName.swap(b.qName);
  a.value.swap(b.value);
}

// One parse: the expat parser, the pending character data and the first
// failure of a handler.
//
// With plainNames the parser reads names as they are written and the
// session resolves their prefixes itself, once per distinct name (the
// parser's namespace mode builds and hashes the expanded name of every
// element). It does so only for what it can tell answers exactly as the
// namespace mode would: declarations that bind a prefix to a namespace
// name, elements and attributes whose prefix is bound, names of at most one
// colon with a letter after it. Anything else (a document type
// declaration, a processing instruction whose target has a colon, a
// reserved prefix or namespace name, an undeclared prefix, attributes alike
// after expansion, and every error of the parse) stops the session before
// its event, in doubt (inDoubt): the document is then parsed in the
// namespace mode, whose events up to that point are those already handed
// over (skip of them), so that its events and errors from there on are the
// namespace mode's own.
// The parser of the innermost session on this thread (see CurrentLine).
thread_local XML_Parser tCurrentParser = nullptr;

class Session {
public:
  Session(Handler& h, uint64_t maxText, std::optional<ParseError>* errorOut, bool plainNames = false,
          uint64_t skip = 0)
      : handler_(h), maxText_(maxText), errorOut_(errorOut), plain_(plainNames), skip_(skip) {
    parser_ = plain_ ? XML_ParserCreate(nullptr) : XML_ParserCreateNS(nullptr, kSep);
    if (!parser_) throw std::runtime_error("cannot create the XML parser");
    outer_ = tCurrentParser;
    tCurrentParser = parser_;
    handler_.parsing = parser_;
    handler_.stopRequested_ = false;
    XML_SetUserData(parser_, this);
    if (plain_) {
      XML_SetElementHandler(parser_, &Session::onStartPlain, &Session::onEndPlain);
      XML_SetStartDoctypeDeclHandler(parser_, &Session::onDoctype);
    } else {
      XML_SetReturnNSTriplet(parser_, 1);
      XML_SetElementHandler(parser_, &Session::onStart, &Session::onEnd);
      XML_SetNamespaceDeclHandler(parser_, &Session::onNsStart, &Session::onNsEnd);
    }
    XML_SetCharacterDataHandler(parser_, &Session::onText);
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
    if (text_.capacity() > kChunk) keepSpareText(text_);
    handler_.parsing = nullptr;
    tCurrentParser = outer_;
    XML_ParserFree(parser_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void begin() {
    guard([&] { handler_.startDocument(); });
    rethrow();
  }

  // Feeds a piece; the last piece has final set. Nothing once the parse
  // is in doubt.
  void feed(const char* data, size_t size, bool final) {
    if (doubt_ || halted_ || failed_) return;
    while (true) {
      const size_t n = size > kChunk ? kChunk : size;
      const bool last = final && n == size;
      if (XML_Parse(parser_, data, int(n), last ? 1 : 0) != XML_STATUS_OK) return fail();
      data += n;
      size -= n;
      if (size == 0) break;
    }
  }

  // Reads the next piece straight into the parser's own buffer (no copy)
  // through read, which answers the bytes read (0 at the end) or raises;
  // false once the last piece is parsed, or the parse is in doubt.
  template <class Read> bool feedFrom(Read&& read, size_t chunk = kChunk) {
    if (doubt_ || halted_ || failed_) return false;
    void* buffer = XML_GetBuffer(parser_, int(chunk));
    if (!buffer) return fail(), false;
    const size_t n = read(static_cast<char*>(buffer), chunk);
    if (XML_ParseBuffer(parser_, int(n), n == 0 ? 1 : 0) != XML_STATUS_OK) return fail(), false;
    return n != 0;
  }

  void end() {
    if (doubt_ || halted_ || failed_) return;
    guard([&] { handler_.endDocument(); });
    rethrow();
  }

  // The events handed over so far (startDocument the first).
  uint64_t delivered() const { return delivered_; }

  // A parse of plain names that met something on which the parser's
  // namespace mode may answer otherwise (or an error) stopped there: the
  // document is parsed again in that mode. (Told by this flag, not an
  // exception: every malformed document takes this way, and a throw is
  // dear.)
  bool inDoubt() const { return doubt_; }

  // The handler asked to stop (stopParse): the parse is over, without
  // an error.
  bool halted() const { return halted_; }
  // The document is not well-formed, its error put where the reader was
  // told (nothing more is parsed).
  bool failed() const { return failed_; }

  // Raises whatever stopped the parser; a parse of plain names is put in
  // doubt instead.
  void fail() {
    rethrow();
    if (halted_) return;
    if (plain_) {
      doubt_ = true;
      return;
    }
    const int64_t line = int64_t(XML_GetCurrentLineNumber(parser_));
    const int64_t col = int64_t(XML_GetCurrentColumnNumber(parser_)) + 1;
    const char* msg = XML_ErrorString(XML_GetErrorCode(parser_));
    ParseError error =
        textTooLong_ ? ParseError("character data longer than " + std::to_string(maxText_) + " bytes", line, col)
                     : ParseError(msg ? msg : "XML parse error", line, col);
    if (!errorOut_) throw error;
    errorOut_->emplace(std::move(error));
    failed_ = true;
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
    if (delivered_++ < skip_) return;
    try {
      f();
    } catch (...) {
      pending_ = std::current_exception();
      stop();
      return;
    }
    if (handler_.stopRequested_) {
      halted_ = true;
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
    // A short run's buffer serves the next run; a long one goes to the
    // spare (or is let go).
    if (text_.capacity() > kChunk) keepSpareText(text_);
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
    if (need > s->text_.capacity() && need > kChunk && tSpareText.capacity() >= need) {
      // The spare kept from an earlier long run takes the text.
      std::string spare;
      spare.swap(tSpareText);
      spare.assign(s->text_);
      s->text_.swap(spare);
    } else if (need > s->text_.capacity() && need > kChunk) {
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
    if (s->plain_ && std::strchr(target, ':')) return s->doubt();
    s->flushText();
    std::string t = target, d = data ? data : "";
    s->guard([&] { s->handler_.processingInstruction(t, d); });
  }

  // ---- plain names: the prefixes resolved here.

  // Stops a parse of plain names before its event (see inDoubt).
  void doubt() {
    if (!stopped_) stop();
  }

  static void XMLCALL onDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Session*>(user)->doubt();
  }

  // A name the namespace mode reads alike: no colon, or one colon neither
  // first nor last with an ASCII letter or an underscore after it. Answers
  // the colon (nullptr: none); sets bad otherwise.
  static const char* prefixColon(const char* name, bool& bad) {
    const char* colon = std::strchr(name, ':');
    if (!colon) return nullptr;
    const char after = colon[1];
    bad = colon == name || std::strchr(colon + 1, ':') ||
          !((after >= 'a' && after <= 'z') || (after >= 'A' && after <= 'Z') || after == '_');
    return colon;
  }

  // The namespace name bound to a prefix ("" the default), nullptr when
  // none is (the default is never unbound: no namespace).
  const std::string* bound(std::string_view prefix) const {
    for (size_t i = bindings_.size(); i-- > 0;)
      if (bindings_[i].prefix == prefix) return &bindings_[i].uri;
    if (prefix.empty()) return &empty_;
    if (prefix == "xml") return &xmlUri();
    return nullptr;
  }

  // A declared namespace name the namespace mode takes without a word
  // (not empty for a prefix, not a reserved one).
  static bool plainUri(std::string_view uri, bool prefixed) {
    if (prefixed && uri.empty()) return false;
    return uri.find("www.w3.org/XML/1998/namespace") == std::string_view::npos &&
           uri.find("www.w3.org/2000/xmlns") == std::string_view::npos && uri.find(kSep) == std::string_view::npos;
  }

  static void XMLCALL onStartPlain(void* user, const XML_Char* name, const XML_Char** atts) {
    auto* s = static_cast<Session*>(user);
    if (s->stopped_) return;
    const size_t bindingsBefore = s->bindings_.size();
    const uint64_t genBefore = s->gen_;
    auto undo = [&] {
      s->bindings_.resize(bindingsBefore);
      s->gen_ = genBefore + 1;
      s->doubt();
    };
    // The declarations first: they hold for the element's own names.
    for (size_t i = 0; atts[i]; i += 2) {
      const char* a = atts[i];
      if (std::strncmp(a, "xmlns", 5) != 0 || (a[5] != '\0' && a[5] != ':')) continue;
      const bool prefixed = a[5] == ':';
      const std::string_view prefix = prefixed ? std::string_view(a + 6) : std::string_view();
      const std::string_view uri(atts[i + 1]);
      bool bad = prefixed && prefix.empty();
      if (!prefix.empty()) {
        const char c = prefix[0];
        bad = prefix.substr(0, 3) == "xml" || prefix.find(':') != std::string_view::npos ||
              !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_');
      }
      if (bad || !plainUri(uri, prefixed)) return undo();
      s->bindings_.push_back({std::string(prefix), std::string(uri)});
    }
    const size_t declared = s->bindings_.size() - bindingsBefore;
    if (declared) ++s->gen_;
    const Name* n = s->pushPlain(name);
    if (!n) return undo();
    // The attributes, as onStart keeps them (a slot keeps its split name
    // while its raw name stays).
    size_t k = 0, prefixed = 0;
    for (size_t i = 0; atts[i]; i += 2) {
      const char* a = atts[i];
      if (std::strncmp(a, "xmlns", 5) == 0 && (a[5] == '\0' || a[5] == ':')) continue;
      if (k == s->attsPool_.size()) {
        s->attsPool_.emplace_back();
        s->attsRaw_.emplace_back();
      }
      std::string& raw = s->attsRaw_[k];
      Attribute& at = s->attsPool_[k++];
      bool bad = false;
      const char* colon = prefixColon(a, bad);
      if (bad) return undo();
      if (std::strcmp(raw.c_str(), a) != 0) {
        raw.assign(a);
        at.qName.assign(a);
        at.localName.assign(colon ? colon + 1 : a);
      }
      if (colon) {
        const std::string* uri = s->bound(std::string_view(a, size_t(colon - a)));
        if (!uri) return undo();
        at.uri.assign(*uri);
        ++prefixed;
      } else {
        at.uri.clear();
      }
      at.value.assign(atts[i + 1]);
    }
    // Two prefixed attributes of one namespace and local name: the
    // namespace mode's error.
    if (prefixed > 1) {
      if (prefixed > 32) return undo();
      for (size_t i = 0; i < k; ++i)
        for (size_t j = i + 1; j < k; ++j)
          if (!s->attsPool_[i].uri.empty() && s->attsPool_[i].uri == s->attsPool_[j].uri &&
              s->attsPool_[i].localName == s->attsPool_[j].localName)
            return undo();
    }
    s->declared_.push_back(uint32_t(declared));
    s->flushText();
    for (size_t i = bindingsBefore; i < s->bindings_.size(); ++i) {
      const Binding& b = s->bindings_[i];
      s->guard([&] { s->handler_.startPrefixMapping(b.prefix, b.uri); });
    }
    if (s->stopped_) return;
    // (Most elements have no attributes, as had the one before.)
    if (k != 0 || !s->atts_.empty()) s->atts_.resize(k);
    for (size_t i = 0; i < k; ++i) swapAttribute(s->atts_[i], s->attsPool_[i]);
    s->guard([&] { s->handler_.startElement(n->uri, n->local, n->qname, s->atts_); });
    for (size_t i = 0; i < k; ++i) swapAttribute(s->atts_[i], s->attsPool_[i]);
  }

  static void XMLCALL onEndPlain(void* user, const XML_Char*) {
    auto* s = static_cast<Session*>(user);
    s->flushText();
    if (s->stopped_) return;
    const Name& n = *s->open_[--s->depth_];
    s->guard([&] { s->handler_.endElement(n.uri, n.local, n.qname); });
    // The element's declarations end, the last first.
    const uint32_t declared = s->declared_.back();
    s->declared_.pop_back();
    for (uint32_t i = 0; i < declared; ++i) {
      s->guard([&] { s->handler_.endPrefixMapping(s->bindings_.back().prefix); });
      s->bindings_.pop_back();
    }
    if (declared) ++s->gen_;
  }

  // Single-byte encodings the C library knows: a table of 256 code points.
  static int XMLCALL onUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    std::array<int32_t, 256> map{};
    if (!SingleByteTable(name, map)) return XML_STATUS_ERROR;
    for (int b = 0; b < 256; ++b) info->map[b] = int(map[size_t(b)]);
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
  }

  XML_Parser parser_ = nullptr;
  XML_Parser outer_ = nullptr;
  Handler& handler_;
  uint64_t maxText_;
  std::optional<ParseError>* errorOut_;
  std::string text_;
  // The names of the open elements, one entry per depth. A name is split
  // once and kept (up to a bound of names; past it each depth has a name of
  // its own, split whenever it changes); an element named as the last one
  // at its depth (the common case in a document of many alike records) is
  // not even looked up; nor is one named as the element that followed the
  // last one's name at its depth the time before (the next field of a
  // record).
  struct Name {
    // (Of plain names: the namespace name, kSep and the name as written.)
    std::string raw, uri, local, qname;
    // A kept name that followed this one at its depth (checked before use).
    mutable const Name* follow = nullptr;
    // Of plain names: the bindings (gen_) under which the name as written
    // was last found to be this one.
    mutable uint64_t gen = 0;
  };
  static constexpr size_t kMaxKeptNames = 4096;
  const Name& push(const char* raw) {
    if (depth_ == open_.size()) {
      open_.push_back(nullptr);
      made(own_).emplace_back();
    }
    const Name*& slot = open_[depth_];
    Name& own = (*own_)[depth_++];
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
      if (kept_.size() < kMaxKeptNames) n = &made(keptNames_).emplace_back();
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
  // The names of an element as written (qname), its namespace name that of
  // its prefix in the bindings now; nullptr for a name the namespace mode
  // may read otherwise. As push, a name is resolved once under the same
  // bindings; the name at the depth before, and the one that followed it,
  // are tried first.
  const Name* pushPlain(const char* raw) {
    if (depth_ == open_.size()) {
      open_.push_back(nullptr);
      made(own_).emplace_back();
    }
    const Name*& slot = open_[depth_];
    Name& own = (*own_)[depth_++];
    const Name* const before = slot;
    if (before) {
      if (before->gen == gen_ && std::strcmp(before->qname.c_str(), raw) == 0) return before;
      if (const Name* f = before->follow; f && f->gen == gen_ && std::strcmp(f->qname.c_str(), raw) == 0)
        return slot = f;
    }
    bool bad = false;
    const char* colon = prefixColon(raw, bad);
    if (bad) return nullptr;
    const std::string_view prefix = colon ? std::string_view(raw, size_t(colon - raw)) : std::string_view();
    const std::string* uri = bound(prefix);
    if (!uri || prefix == "xmlns") return nullptr;
    key_.assign(*uri);
    key_ += kSep;
    key_ += raw;
    const Name* found = nullptr;
    if (const auto it = kept_.find(std::string_view(key_)); it != kept_.end()) {
      found = it->second;
    } else {
      Name* n = &own;
      if (kept_.size() < kMaxKeptNames) n = &made(keptNames_).emplace_back();
      n->raw.assign(key_);
      n->follow = nullptr;
      n->uri.assign(*uri);
      n->qname.assign(raw);
      n->local.assign(colon ? colon + 1 : raw);
      if (n != &own) kept_.emplace(std::string_view(n->raw), n);
      found = n;
    }
    found->gen = gen_;
    if (before && found != &own && before != &own) before->follow = found;
    return slot = found;
  }
  // Of plain names: the prefixes bound now, the latest last; how many each
  // open element declared; a count that changes with the bindings.
  struct Binding {
    std::string prefix, uri;
  };
  std::vector<Binding> bindings_;
  std::vector<uint32_t> declared_;
  uint64_t gen_ = 1;
  std::string key_;
  const std::string empty_;
  // (One for all sessions: a session makes nothing it may not need.)
  static const std::string& xmlUri() {
    static const std::string uri = "http://www.w3.org/XML/1998/namespace";
    return uri;
  }
  // The deques are made at their first name: an empty deque takes two
  // blocks, and a document that fails before its first element (as most
  // damaged ones do) needs neither.
  template <class T> static std::deque<T>& made(std::optional<std::deque<T>>& d) {
    if (!d) d.emplace();
    return *d;
  }
  // Names kept (their texts do not move: a deque's items stay in place).
  std::optional<std::deque<Name>> keptNames_;
  std::unordered_map<std::string_view, const Name*> kept_;
  // By depth: the open element's name, and a name of the depth's own.
  std::vector<const Name*> open_;
  std::optional<std::deque<Name>> own_;
  size_t depth_ = 0;
  // The attributes of the current element, reused, and the name each slot
  // was split from.
  std::vector<Attribute> atts_, attsPool_;
  std::vector<std::string> attsRaw_;
  std::exception_ptr pending_;
  bool stopped_ = false;
  bool textTooLong_ = false;
  const bool plain_;
  // Events handed over, and how many of the first are not (they were, by
  // a parse of plain names before).
  uint64_t delivered_ = 0;
  const uint64_t skip_;
  bool doubt_ = false;
  bool halted_ = false;
  bool failed_ = false;
};

// Runs a parse (begin, feeds, end of the session it is given) with plain
// names, and again in the namespace mode where that one stops in doubt;
// rewind, where given, brings the source back to its start (without it the
// namespace mode reads it at once).
template <class Parse>
void parseTwoWays(Handler& handler, uint64_t maxText, std::optional<ParseError>* errorOut,
                  const std::function<void()>& rewind, Parse&& parse) {
  uint64_t skip = 0;
  if (rewind) {
    Session s(handler, maxText, errorOut, true);
    parse(s);
    if (!s.inDoubt()) return;
    skip = s.delivered();
    rewind();
  }
  Session s(handler, maxText, errorOut, false, skip);
  parse(s);
}

}  // namespace

Reader::Reader()
    : maxText_(limits::MaxXmlTextBytes),
      httpTimeout_(limits::HttpTimeoutSeconds),
      httpMax_(limits::MaxHttpBodyBytes) {}

bool SingleByteTable(const char* name, std::array<int32_t, 256>& map) {
  iconv_t cd = iconv_open("UTF-32LE", name);
  if (cd == iconv_t(-1)) return false;
  bool single = true;
  for (int b = 0; b < 256 && single; ++b) {
    char in = char(b);
    uint32_t out = 0;
    char* ip = &in;
    char* op = reinterpret_cast<char*>(&out);
    size_t il = 1, ol = 4;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || ol != 0) {
      if (errno == EINVAL) single = false;  // a lead byte of a multi-byte encoding
      map[size_t(b)] = -1;                  // (else an undefined byte)
    } else {
      map[size_t(b)] = int32_t(out);
    }
  }
  iconv_close(cd);
  return single;
}

int64_t CurrentLine() { return tCurrentParser ? int64_t(XML_GetCurrentLineNumber(tCurrentParser)) : 0; }

int64_t Handler::markupOffset() const {
  return parsing ? int64_t(XML_GetCurrentByteIndex(static_cast<XML_Parser>(parsing))) : -1;
}

int64_t Handler::markupBytes() const {
  return parsing ? int64_t(XML_GetCurrentByteCount(static_cast<XML_Parser>(parsing))) : 0;
}

void Reader::parseText(const std::string& text, Handler& handler) {
  parseTwoWays(handler, maxText_, errorOut_, [] {}, [&](Session& s) {
    s.begin();
    s.feed(text.data(), text.size(), true);
    s.end();
  });
}

void Reader::parseBytes(std::string_view bytes, Handler& handler) {
  parseBytes(std::span<const std::string_view>(&bytes, 1), handler);
}

void Reader::parseBytes(std::span<const std::string_view> pieces, Handler& handler) {
  parseTwoWays(handler, maxText_, errorOut_, [] {}, [&](Session& s) {
    s.begin();
    // Each piece goes to the parser as it lies, in parts of at most
    // kChunk: the parser copies each into a buffer of its own that the
    // next reuses, and a handler that stops early (a look at the root)
    // leaves the rest unread.
    for (size_t i = 0; i < pieces.size(); ++i) s.feed(pieces[i].data(), pieces[i].size(), i + 1 == pieces.size());
    if (pieces.empty()) s.feed(nullptr, 0, true);
    s.end();
  });
}

void Reader::parseFile(const std::string& path, Handler& handler) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SourceError(path + ": " + std::strerror(errno));
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  // A file read again from its start where the plain-name reading meets
  // what only the namespace mode reads right; one that cannot be (a pipe,
  // a terminal) is read in that mode from the start.
  std::function<void()> rewind;
  if (::lseek(fd, 0, SEEK_CUR) == 0)
    rewind = [&] {
      if (::lseek(fd, 0, SEEK_SET) != 0) throw SourceError(path + ": " + std::strerror(errno));
    };
  parseTwoWays(handler, maxText_, errorOut_, rewind, [&](Session& s) {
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
  });
}

void Reader::parseStream(const std::function<int64_t(char*, size_t)>& read, const std::string& name,
                         Handler& handler, uint64_t sizeHint, const std::function<void()>& rewind) {
  // A piece of the whole document and one byte more (the end is seen in
  // the same buffer), from kSmallChunk up to kChunk.
  const size_t chunk = sizeHint == 0 || sizeHint >= kChunk
                           ? kChunk
                           : std::max(kSmallChunk, size_t(sizeHint) + 1);
  parseTwoWays(handler, maxText_, errorOut_, rewind, [&](Session& s) {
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
  });
}

void Reader::parseUrl(const std::string& url, Handler& handler) {
  Session s(handler, maxText_, errorOut_);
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
          return !s.halted() && !s.failed();
        } catch (...) {
          failure = std::current_exception();
          return false;
        }
      },
      opt);
  if (failure) std::rethrow_exception(failure);
  if (s.halted() || s.failed()) return;
  if (!r.ok) throw SourceError(url + ": " + r.error);
  s.feed(nullptr, 0, true);
  s.end();
}

}  // namespace cc::xml
