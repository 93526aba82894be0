// An event-driven XML reader over expat.
//
// Texts are UTF-8 whatever the document's encoding (UTF-8, UTF-16,
// ISO-8859-1, US-ASCII natively; single-byte encodings such as
// windows-1252 or ISO-8859-2 through the C library's converters).
// Character data that expat splits (at buffer ends, lines, entities, CDATA
// sections) reaches the handler joined, as one text per run. Names come
// with their namespace URI, local name and qualified name; namespace
// declarations arrive as prefix mappings, not as attributes.
//
// Nothing outside the document is ever read: no external DTD, no external
// entity. Entity expansion is bounded by expat's amplification limit, and
// one run of character data by a cap. A handler's exception stops the
// parse and is raised again by the parse call, never across expat; a
// handler's stopParse ends it without an error.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cc::xml {

struct Attribute {
  std::string uri;
  std::string localName;
  std::string qName;
  std::string value;
};

class Handler {
public:
  virtual ~Handler() = default;
  virtual void startDocument() {}
  virtual void endDocument() {}
  virtual void startPrefixMapping(const std::string& /*prefix*/, const std::string& /*uri*/) {}
  virtual void endPrefixMapping(const std::string& /*prefix*/) {}
  virtual void startElement(const std::string& /*uri*/, const std::string& /*localName*/,
                            const std::string& /*qName*/, const std::vector<Attribute>& /*atts*/) {}
  virtual void endElement(const std::string& /*uri*/, const std::string& /*localName*/,
                          const std::string& /*qName*/) {}
  virtual void characters(const std::string& /*text*/) {}
  virtual void processingInstruction(const std::string& /*target*/, const std::string& /*data*/) {}

  // Within startElement and endElement: where the markup of the event
  // lies in the document's bytes (from its first byte, as the parse was
  // given them), its start tag or its end tag; the end of an empty-element
  // tag has no bytes of its own (0). -1 and 0 outside a parse.
  int64_t markupOffset() const;
  int64_t markupBytes() const;
  // (The parse under way; set by the reader.)
  void* parsing = nullptr;

  // Within an event: ends the parse after it, quietly. The parse call
  // returns as at the end of the document but without endDocument and
  // without reading further (a look at the head of a long document). An
  // exception would do the same at the cost of a throw, dear where it
  // ends every look.
  void stopParse() { stopRequested_ = true; }
  bool stopRequested() const { return stopRequested_; }
  // (Cleared by the reader as a parse starts.)
  bool stopRequested_ = false;
};

// A document that is not well-formed (or too large): the parser's message
// and the line and column where it stopped (1-based).
class ParseError : public std::runtime_error {
public:
  ParseError(const std::string& message, int64_t line, int64_t column)
      : std::runtime_error(message), line_(line), column_(column) {}
  int64_t line() const { return line_; }
  int64_t column() const { return column_; }

private:
  int64_t line_;
  int64_t column_;
};

// A file that cannot be read, an address that cannot be fetched.
class SourceError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The line (1-based) where the innermost parse under way on this thread
// is, 0 when none is: for a handler's own error about what it was just
// given (a text reaches the handler joined, at the markup after it).
int64_t CurrentLine();

// The code point of each byte of the single-byte encoding of that name the
// C library knows (-1: a byte it leaves undefined). False where it knows
// no such encoding or the encoding has characters of several bytes (some
// byte then starts one).
bool SingleByteTable(const char* name, std::array<int32_t, 256>& map);

class Reader {
public:
  Reader();
  // Cap of one run of character data; larger runs fail the parse.
  void setMaxTextBytes(uint64_t bytes) { maxText_ = bytes; }
  // Time and size bounds of documents read from web addresses.
  void setHttpLimits(long timeoutSeconds, uint64_t maxBytes) {
    httpTimeout_ = timeoutSeconds;
    httpMax_ = maxBytes;
  }

  // Each raises ParseError for a document that is not well-formed; a file
  // that cannot be read or an address that cannot be fetched raises
  // SourceError with the reason; a handler's exception passes as it
  // was raised.
  void parseFile(const std::string& path, Handler& handler);
  void parseText(const std::string& text, Handler& handler);
  // A whole document held in memory, as one text or as the texts that
  // make it up one after the other (a head, a piece put in, the rest).
  void parseBytes(std::string_view bytes, Handler& handler);
  void parseBytes(std::span<const std::string_view> pieces, Handler& handler);
  void parseUrl(const std::string& url, Handler& handler);
  // Reads the document piece by piece: read fills up to size bytes and
  // answers how many (0 at the end, below 0 for a failure, raised as
  // SourceError naming name). sizeHint, the bytes the document is expected
  // to hold (0: not known), keeps the pieces of a small document no larger
  // than it, so that the parser's buffer is not made for 64 KB. rewind,
  // where given, brings read back to the document's start (a document
  // that the parser's namespace mode may read otherwise than names as
  // they are written is read twice: see the source).
  void parseStream(const std::function<int64_t(char* buffer, size_t size)>& read, const std::string& name,
                   Handler& handler, uint64_t sizeHint = 0, const std::function<void()>& rewind = {});

  // Where given, a document that is not well-formed puts its ParseError
  // there and the parse call returns, instead of raising it (a reader of
  // many malformed documents, each a throw the dearer for being caught and
  // raised again as its own error). Other failures raise as ever.
  void setErrorOut(std::optional<ParseError>* out) { errorOut_ = out; }

private:
  std::optional<ParseError>* errorOut_ = nullptr;
  uint64_t maxText_;
  long httpTimeout_;
  uint64_t httpMax_;
};

}  // namespace cc::xml
