/*
 * Reads XML through the platform SAX reader and writes XML from the same SAX events. The Bridge
 * passes the reader's events to a T_SaxHandler, and TGIS_XML runs each parse through a fresh
 * reader, keeping the error message and line of a failed quiet parse. For a document given as a
 * file, TGIS_XML first adds a declaration of the "xsi" prefix to the root's start tag when the tag
 * lacks one, and the Bridge hides the events of that added mapping. T_SAXContentWriter forwards
 * events to T_SAXCustomDocumentWriter, which prints them to a stream, keeping its open tags, depth
 * and flags between calls from StartDocument to EndDocument.
 */
#include "engine/core/GisXML.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "engine/core/GisDefs.h"
#include "engine/core/GisMappedFiles.h"
#include "engine/core/GisResource.h"
#include "platform/FileRead.h"
#include "platform/Limits.h"
#include "platform/SaxReader.h"

// ---------------------------------------------------------------- attributes

std::string T_SaxAttributes::getValueFromQName(const std::string& qname) const {
  // Linear scan in which the first match wins on duplicate names; an absent attribute gives "",
  // the same as one whose value is empty.
  for (const auto& a : items_)
    if (a.QName == qname) return a.Value;
  return {};
}

// Local names from different namespaces can match the same query; the first one in document order
// is returned.
std::string T_SaxAttributes::getValueFromLocalName(const std::string& localName) const {
  for (const auto& a : items_)
    if (a.LocalName == localName) return a.Value;
  return {};
}

// The local name is the text after the first colon, so "gml:id" gives LocalName "id", and "id"
// stays "id"; no namespace is resolved, so Uri stays empty.
void T_SaxAttributes::Add(const std::string& qname, const std::string& value) {
  size_t colon = qname.find(':');
  items_.push_back(Item{{}, colon == std::string::npos ? qname : qname.substr(colon + 1), qname, value});
}

void T_SaxAttributes::assignFrom(const std::vector<cc::xml::Attribute>& atts) {
  // Resizing keeps the existing Item strings, and assign() reuses their storage, so repeated start
  // tags mostly avoid new allocations; a shorter list drops the items past its end.
  items_.resize(atts.size());
  for (size_t i = 0; i < atts.size(); ++i) {
    Item& d = items_[i];
    const cc::xml::Attribute& a = atts[i];
    d.Uri.assign(a.uri);
    d.LocalName.assign(a.localName);
    d.QName.assign(a.qName);
    d.Value.assign(a.value);
  }
}

// ---------------------------------------------------------------- helpers

namespace {

// Length of the well-formed UTF-8 sequence at p (at most e - p bytes) that
// XML 1.0 can hold; 0 for a stray or broken sequence, an encoded
// surrogate, a code point above U+10FFFF, or U+FFFE and U+FFFF.
size_t xmlCharLength(const unsigned char* p, const unsigned char* e) {
  // The accepted lead bytes exclude C0 and C1 (always overlong), the continuation bytes 80 to BF
  // and F5 and above. For example, E2 82 AC builds cp = 0x2 << 12 | 0x02 << 6 | 0x2C = 0x20AC with
  // n = 3.
  const unsigned char c = p[0];
  size_t n;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1Fu;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0Fu;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07u;
  else return 0;
  // A sequence cut off by the end of the text counts as broken.
  if (size_t(e - p) < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[k] & 0x3Fu);
  }
  // This rejects overlong three- and four-byte forms such as E0 80 80, and F4 90 80 80, which
  // decodes above U+10FFFF.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
  return n;
}

// The text as XML 1.0 holds it: control characters other than TAB, LF
// and CR dropped (the readers drop them too), each byte of no character
// XML can hold as a blank; with markup, the five markup characters as
// entities.
std::string xmlText(const std::string& _text, bool markup) {
  // A single pass in which ASCII is handled byte by byte and every other byte is checked by
  // xmlCharLength; the result is never longer than the input without markup.
  std::string r;
  r.reserve(_text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(_text.data());
  const auto* e = p + _text.size();
  while (p < e) {
    const unsigned char c = *p;
    // Control bytes below 32 other than TAB, LF and CR fall through the default case and are
    // dropped, while DEL (0x7F) is kept.
    if (c < 0x80) {
      switch (c) {
        case '&': r += markup ? "&amp;" : "&"; break;
        case '<': r += markup ? "&lt;" : "<"; break;
        case '>': r += markup ? "&gt;" : ">"; break;
        case '\'': r += markup ? "&apos;" : "'"; break;
        case '"': r += markup ? "&quot;" : "\""; break;
        case '\t':
        case '\n':
        case '\r': r += char(c); break;
        default:
          if (c >= 32) r += char(c);
      }
      ++p;
      continue;
    }
    // A broken byte becomes one blank and only that byte is consumed, so a truncated E2 82 at the
    // end gives two blanks.
    const size_t n = xmlCharLength(p, e);
    if (n == 0) {
      r += ' ';
      ++p;
    } else {
      r.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return r;
}

}  // namespace

// Used for attribute values and text that goes between tags.
std::string escape_text(const std::string& _text) { return xmlText(_text, true); }

// Keeps markup characters as they are, for text that a writer or caller escapes another way.
std::string xml_characters(const std::string& _text) { return xmlText(_text, false); }

// TAB and LF become blanks, and CR and every other byte below 32 are dropped; bytes from 0x80 up
// pass as they are. So "a\r\nb" gives "a b".
std::string remove_whites_fast(const std::string& _text) {
  // Written in place into a text of the longest length, then cut: no
  // growth check for every character of a long run.
  std::string r(_text.size(), ' ');
  char* out = r.data();
  for (const char c : _text) {
    if (c == '\t' || c == '\n') *out++ = ' ';
    else if (uint8_t(c) >= 32) *out++ = c;
  }
  // The distance from the start to out is the count of bytes written, at most the input length.
  r.resize(size_t(out - r.data()));
  return r;
}

// These forward to the free functions of the same names.
std::string T_SaxHandler::escape_text(const std::string& _text) { return ::escape_text(_text); }
std::string T_SaxHandler::remove_whites_fast(const std::string& _text) {
  return ::remove_whites_fast(_text);
}

// ---------------------------------------------------------------- custom handler

void T_SAXCustomContentHandler::_Set_documentLocator(const T_SaxLocator& l) {
  // Each event calls its callback only when one is assigned; an unassigned event is ignored.
  if (OnDocumentLocator) OnDocumentLocator(this, l);
}
void T_SAXCustomContentHandler::StartDocument() {
  if (OnStartDocument) OnStartDocument(this);
}
void T_SAXCustomContentHandler::EndDocument() {
  if (OnEndDocument) OnEndDocument(this);
}
void T_SAXCustomContentHandler::StartPrefixMapping(const std::string& p, const std::string& u) {
  if (OnStartPrefixMapping) OnStartPrefixMapping(this, p, u);
}
void T_SAXCustomContentHandler::EndPrefixMapping(const std::string& p) {
  if (OnEndPrefixMapping) OnEndPrefixMapping(this, p);
}
void T_SAXCustomContentHandler::StartElement(const std::string& u, const std::string& l,
                                             const std::string& q, const T_SaxAttributes& a) {
  if (OnStartElement) OnStartElement(this, u, l, q, a);
}
void T_SAXCustomContentHandler::EndElement(const std::string& u, const std::string& l,
                                           const std::string& q) {
  if (OnEndElement) OnEndElement(this, u, l, q);
}
void T_SAXCustomContentHandler::Characters(const std::string& t) {
  if (OnCharacters) OnCharacters(this, t);
}
void T_SAXCustomContentHandler::IgnorableWhitespace(const std::string& t) {
  if (OnIgnorableWhitespace) OnIgnorableWhitespace(this, t);
}
void T_SAXCustomContentHandler::ProcessingInstruction(const std::string& t, const std::string& d) {
  if (OnProcessingInstruction) OnProcessingInstruction(this, t, d);
}
void T_SAXCustomContentHandler::SkippedEntity(const std::string& n) {
  if (OnSkippedEntity) OnSkippedEntity(this, n);
}

// ---------------------------------------------------------------- content writer

void T_SAXContentWriter::_Set_documentLocator(const T_SaxLocator& l) {
  // Every event goes on to Writer when it is set; TGIS_XML's constructor points it at its own
  // document writer.
  if (Writer) Writer->_Set_documentLocator(l);
}
void T_SAXContentWriter::StartDocument() {
  if (Writer) Writer->StartDocument();
}
void T_SAXContentWriter::EndDocument() {
  if (Writer) Writer->EndDocument();
}
void T_SAXContentWriter::StartPrefixMapping(const std::string& p, const std::string& u) {
  if (Writer) Writer->StartPrefixMapping(p, u);
}
void T_SAXContentWriter::EndPrefixMapping(const std::string& p) {
  if (Writer) Writer->EndPrefixMapping(p);
}
void T_SAXContentWriter::StartElement(const std::string& u, const std::string& l, const std::string& q,
                                      const T_SaxAttributes& a) {
  if (Writer) Writer->StartElement(u, l, q, a);
}
void T_SAXContentWriter::EndElement(const std::string& u, const std::string& l, const std::string& q) {
  if (Writer) Writer->EndElement(u, l, q);
}
void T_SAXContentWriter::Characters(const std::string& t) {
  if (Writer) Writer->Characters(t);
}
void T_SAXContentWriter::IgnorableWhitespace(const std::string& t) {
  if (Writer) Writer->IgnorableWhitespace(t);
}
void T_SAXContentWriter::ProcessingInstruction(const std::string& t, const std::string& d) {
  if (Writer) Writer->ProcessingInstruction(t, d);
}
void T_SAXContentWriter::SkippedEntity(const std::string& n) {
  if (Writer) Writer->SkippedEntity(n);
}

// ---------------------------------------------------------------- document writer

T_SAXCustomDocumentWriter::T_SAXCustomDocumentWriter() = default;

// A stream given by setStream belongs to the caller and is left alone.
T_SAXCustomDocumentWriter::~T_SAXCustomDocumentWriter() {
  if (ownsStream_) delete stream_;
}

// Giving the same name keeps everything. A caller's stream pointer is dropped so that the next
// StartDocument opens the file, and an owned stream waits for StartDocument to delete it.
void T_SAXCustomDocumentWriter::setFilename(const std::string& _name) {
  if (_name == filename_) return;
  if (!ownsStream_) stream_ = nullptr;  // a caller's stream is forgotten
  filename_ = _name;
}

// The filename is cleared so that StartDocument writes to this stream and not a file; the caller
// keeps ownership.
void T_SAXCustomDocumentWriter::setStream(TStream* _stream) {
  if (_stream == stream_) return;
  if (ownsStream_) delete stream_;
  ownsStream_ = false;
  stream_ = _stream;
  filename_.clear();
}

// Gives no text for any depth, so the indent writes in StartElement and EndElement add nothing
// with this version.
std::string T_SAXCustomDocumentWriter::makeIndent(int32_t) { return {}; }

// The bytes go out as given: texts are UTF-8 already.
void T_SAXCustomDocumentWriter::writeStr(const std::string& _text) {
  // Without a stream, everything written is ignored.
  if (!stream_ || _text.empty()) return;
  stream_->WriteBuffer(_text.data(), int64_t(_text.size()));
}

// With sys "s" and no pub this gives SYSTEM "s"; with pub "p" it gives PUBLIC "p" followed by "
// \"s\"" only when sys is given. Both are inserted unescaped.
std::string T_SAXCustomDocumentWriter::externalId(const std::string& pub, const std::string& sys) {
  if (pub.empty()) return "SYSTEM \"" + sys + "\"";
  std::string r = "PUBLIC \"" + pub + "\"";
  if (!sys.empty()) r += " \"" + sys + "\"";
  return r;
}

// State 1 means the start tag is written without its '>', and 2 means it is closed. Deferring the
// '>' lets EndElement still turn an element with no content into "/>".
void T_SAXCustomDocumentWriter::closeStartTag() {
  if (!stack_.empty() && stack_.back().State == 1) {
    writeStr(">");
    stack_.back().State = 2;
  }
}

// A declaration that comes without StartDTD opens an unnamed "<!DOCTYPE [" once; the next
// StartElement closes it with "]>".
void T_SAXCustomDocumentWriter::beginDeclaration() {
  if (!dtd_) {
    writeStr("<!DOCTYPE [");
    dtd_ = true;
    ++depth_;
  }
}

void T_SAXCustomDocumentWriter::_Set_documentLocator(const T_SaxLocator&) {}

// The owned stream of an earlier document goes first. Then a filename gets a new file stream, a
// caller's stream is reused, and with neither, a memory stream is made. All nesting state is reset
// so that one writer can write several documents.
void T_SAXCustomDocumentWriter::StartDocument() {
  if (ownsStream_) {
    delete stream_;
    stream_ = nullptr;
    ownsStream_ = false;
  }
  if (!filename_.empty()) {
    stream_ = new TGIS_BufferedFileStream(filename_, true);
    ownsStream_ = true;
  } else if (!stream_) {
    stream_ = new TMemoryStream();
    ownsStream_ = true;
  }
  // A caller's stream may hold an older, longer document: empty it, file or
  // memory alike, so no old tail stays behind the new one.
  if (stream_->getSize() != 0) stream_->SetSize(0);
  stream_->setPosition(0);
  depth_ = 0;
  stack_.clear();
  pendingNs_.clear();
  closed_ = dtd_ = entity_ = false;
  written_ = false;
  // The declaration uses Version, Encoding and Standalone as they are set at this call.
  if (WriteDeclaration) {
    writeStr("<?xml version=\"" + Version + "\" encoding=\"" + Encoding + "\" standalone=\"" +
             (Standalone ? "yes" : "no") + "\"?>");
    written_ = true;
  }
}

// Only an owned file stream is released here; an owned memory stream stays so that its text can
// still be read, and a caller's stream is untouched.
void T_SAXCustomDocumentWriter::EndDocument() {
  if (ownsStream_ && !filename_.empty()) {
    delete stream_;
    stream_ = nullptr;
    ownsStream_ = false;
  }
}

// Mappings pile up until the next StartElement writes them on its tag. Prefix "gml" with uri u
// adds xmlns:gml="u", and an empty prefix gives the default namespace xmlns="u".
void T_SAXCustomDocumentWriter::StartPrefixMapping(const std::string& _prefix, const std::string& _uri) {
  pendingNs_ += " xmlns";
  if (!_prefix.empty()) pendingNs_ += ":" + _prefix;
  pendingNs_ += "=\"" + _uri + "\"";
}

void T_SAXCustomDocumentWriter::EndPrefixMapping(const std::string&) {}

// Nothing is written inside an entity left unexpanded. Attribute values are written as given, so
// the caller must escape them, and the tag stays open (state 1) for the next event to close.
void T_SAXCustomDocumentWriter::StartElement(const std::string&, const std::string&,
                                             const std::string& _qname, const T_SaxAttributes& _atts) {
  if (entity_) return;
  if (dtd_) {
    writeStr("]>");
    dtd_ = false;
    --depth_;
  }
  closeStartTag();
  written_ = true;
  std::string s = makeIndent(depth_) + "<" + _qname + pendingNs_;
  for (const auto& a : _atts.items()) s += " " + a.QName + "=\"" + a.Value + "\"";
  writeStr(s);
  ++depth_;
  closed_ = false;
  pendingNs_.clear();
  stack_.push_back(Open{_qname, 1});
}

// closed_ says the last thing written was an end tag. For <a><b/></a>, ending b finds state 1 and
// writes "/>", dropping depth from 2 to 1. Ending a then drops depth to 0 first and indents "</a>"
// at depth 0, the same depth as its start tag.
void T_SAXCustomDocumentWriter::EndElement(const std::string&, const std::string&,
                                           const std::string& _qname) {
  if (entity_) return;
  written_ = true;
  const bool wasClosed = closed_;
  if (wasClosed) --depth_;
  if (!stack_.empty() && stack_.back().State == 1) {
    writeStr(ShortEmptyElements ? "/>" : "></" + _qname + ">");
  } else {
    if (wasClosed) writeStr(makeIndent(depth_));
    writeStr("</" + _qname + ">");
  }
  if (!wasClosed) --depth_;
  closed_ = true;
  if (!stack_.empty()) stack_.pop_back();
}

// The text is written as given, so the caller escapes it, for example with escape_text. Clearing
// closed_ keeps the next end tag on the same line as the text.
void T_SAXCustomDocumentWriter::Characters(const std::string& _text) {
  if (entity_) return;
  closeStartTag();
  closed_ = false;
  writeStr(_text);
}

// With Indent set, the document's own whitespace is dropped.
void T_SAXCustomDocumentWriter::IgnorableWhitespace(const std::string& _text) {
  if (entity_ || Indent) return;
  closeStartTag();
  writeStr(_text);
}

// An empty data part still leaves a blank before "?>".
void T_SAXCustomDocumentWriter::ProcessingInstruction(const std::string& _target, const std::string& _data) {
  closeStartTag();
  writeStr("<?" + _target + " " + _data + "?>");
}

// This reference is written even inside an unexpanded entity, unlike element and text events.
void T_SAXCustomDocumentWriter::SkippedEntity(const std::string& _name) { writeStr("&" + _name + ";"); }

// The type goes in parentheses, as an enumerated list.
void T_SAXCustomDocumentWriter::AttributeDecl(const std::string& _element, const std::string& _attribute,
                                              const std::string& _type, const std::string& _valueDefault,
                                              const std::string& _value) {
  beginDeclaration();
  writeStr("<!ATTLIST " + _element + " " + _attribute + " (" + _type + ") " + _valueDefault + " " +
           _value + ">");
}

void T_SAXCustomDocumentWriter::ElementDecl(const std::string& _name, const std::string& _model) {
  beginDeclaration();
  writeStr("<!ELEMENT " + _name + " " + _model + ">");
}

void T_SAXCustomDocumentWriter::ExternalEntityDecl(const std::string& _name, const std::string& _publicId,
                                                   const std::string& _systemId) {
  beginDeclaration();
  writeStr("<!ENTITY " + _name + " " + externalId(_publicId, _systemId) + ">");
}

void T_SAXCustomDocumentWriter::InternalEntityDecl(const std::string& _name, const std::string& _value) {
  beginDeclaration();
  writeStr("<!ENTITY " + _name + " " + _value + ">");
}

void T_SAXCustomDocumentWriter::NotationDecl(const std::string& _name, const std::string& _publicId,
                                             const std::string& _systemId) {
  beginDeclaration();
  writeStr("<!NOTATION " + _name + " " + externalId(_publicId, _systemId) + ">");
}

void T_SAXCustomDocumentWriter::UnparsedEntityDecl(const std::string& _name, const std::string& _publicId,
                                                   const std::string& _systemId, const std::string& _notation) {
  beginDeclaration();
  writeStr("<!ENTITY " + _name + " " + externalId(_publicId, _systemId) + " NDATA " + _notation + ">");
}

void T_SAXCustomDocumentWriter::Comment(const std::string& _text) {
  closeStartTag();
  writeStr("<!--" + _text + "-->");
}

// The section's text comes through Characters before EndCData closes it.
void T_SAXCustomDocumentWriter::StartCData() {
  closeStartTag();
  closed_ = false;
  writeStr("<![CDATA[");
}

void T_SAXCustomDocumentWriter::EndCData() { writeStr("]]>"); }

// A named DOCTYPE with an external id; its declarations follow until EndDTD.
void T_SAXCustomDocumentWriter::StartDTD(const std::string& _name, const std::string& _publicId,
                                         const std::string& _systemId) {
  dtd_ = true;
  writeStr("<!DOCTYPE " + _name + " " + externalId(_publicId, _systemId) + "[");
  ++depth_;
}

void T_SAXCustomDocumentWriter::EndDTD() {
  writeStr("]>");
  dtd_ = false;
}

// An unexpanded entity is written as its reference, and its content events are muted until
// EndEntity. Clearing written_ lets EndEntity see whether an expanded entity produced any element.
void T_SAXCustomDocumentWriter::StartEntity(const std::string& _name) {
  if (!ExpandEntities) {
    writeStr("&" + _name + ";");
    entity_ = true;
  }
  written_ = false;
}

// An expanded entity that wrote no element through StartElement or EndElement is kept as its
// reference.
void T_SAXCustomDocumentWriter::EndEntity(const std::string& _name) {
  entity_ = false;
  if (ExpandEntities && !written_) writeStr("&" + _name + ";");
}

// ---------------------------------------------------------------- reader

namespace {

// Hands the platform reader's events to a T_SaxHandler.
class Bridge : public cc::xml::Handler {
public:
  // An earlier StopParse on the same handler is cleared so that it does not end this parse.
  explicit Bridge(T_SaxHandler* h) : h_(h) {
    if (h_) h_->ClearParseStop();
  }
  void startDocument() override {
    if (h_) h_->StartDocument();
    passStop();
  }
  void endDocument() override {
    if (h_) h_->EndDocument();
  }
  void startPrefixMapping(const std::string& p, const std::string& u) override {
    // depth_ is 0 only before the root's start tag and after its end tag, so just the root-level
    // mapping of "xsi" is hidden.
    if (hideXsi_ && depth_ == 0 && p == "xsi") return;
    if (h_) h_->StartPrefixMapping(p, u);
    passStop();
  }
  void endPrefixMapping(const std::string& p) override {
    if (hideXsi_ && depth_ == 0 && p == "xsi") return;
    if (h_) h_->EndPrefixMapping(p);
    passStop();
  }
  void startElement(const std::string& u, const std::string& l, const std::string& q,
                    const std::vector<cc::xml::Attribute>& atts) override {
    // The depth is counted even without a handler, so the hiding test above stays right.
    ++depth_;
    if (!h_) return;
    // Most elements have no attributes, as had the one before.
    if (!atts.empty() || atts_.getLength() != 0) atts_.assignFrom(atts);
    // The handler gets the same atts_ object for every element, so it must copy anything it needs
    // after the call.
    h_->StartElement(u, l, q, atts_);
    passStop();
  }
  void endElement(const std::string& u, const std::string& l, const std::string& q) override {
    --depth_;
    if (h_) h_->EndElement(u, l, q);
    passStop();
  }
  // The root's declaration of "xsi" was put in by the reading: its
  // events are not the document's.
  void hideXsi() { hideXsi_ = true; }
  void characters(const std::string& t) override {
    if (h_) h_->Characters(t);
    passStop();
  }
  void processingInstruction(const std::string& t, const std::string& d) override {
    if (h_) h_->ProcessingInstruction(t, d);
    passStop();
  }

private:
  // The handler's StopParse ends the reader's parse.
  void passStop() {
    // After each forwarded event, a stop asked for by the handler ends the reader's parse through
    // the base class's stopParse.
    if (h_ && h_->ParseStopAsked()) stopParse();
  }

  T_SaxHandler* h_;
  // The attributes of the current start tag, one list for all.
  T_SaxAttributes atts_;
  bool hideXsi_ = false;
  // The element nesting depth of the parse, 0 outside the root.
  int64_t depth_ = 0;
};

// How much of a document's head is looked at for its root's start tag.
constexpr size_t kXsiHeadBytes = size_t(64) << 10;
// It starts with a blank so that it can follow the element name directly.
constexpr const char* kXsiDeclaration = " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

// Where a declaration of the prefix "xsi" goes into the root's start tag
// of a document's head (npos: the tag declares it, or the head cannot
// tell). Programs write "xsi:nil" and "xsi:schemaLocation" without
// declaring the well-known prefix; the document is read as if its root
// had declared it.
size_t xsiDeclarationAt(std::string_view head) {
  // For example, in <?xml version="1.0"?> followed by <root a="1">, the processing instruction and
  // the line break are skipped, and the result is the index just after "root", so the insertion
  // gives <root xmlns:xsi="..." a="1">.
  constexpr size_t none = std::string_view::npos;
  // (Not for UTF-16, with or without its byte order mark.)
  if (head.size() >= 2 && (uint8_t(head[0]) == 0xFE || uint8_t(head[0]) == 0xFF)) return none;
  // A zero byte in the first four bytes points to a wide encoding without a byte order mark.
  if (head.substr(0, 4).find('\0') != std::string_view::npos) return none;
  size_t i = head.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (true) {
    while (i < head.size() && blank(head[i])) ++i;
    // Text before the root, or a head that ends before it, cannot be handled here.
    if (i >= head.size() || head[i] != '<') return none;
    const std::string_view rest = head.substr(i);
    if (rest.substr(0, 2) == "<?" || rest.substr(0, 4) == "<!--") {
      const bool pi = rest[1] == '?';
      const size_t end = rest.find(pi ? "?>" : "-->");
      // A processing instruction or comment not closed inside the head leaves the root out of
      // reach.
      if (end == none) return none;
      i += end + (pi ? 2 : 3);
      continue;
    }
    // Brackets are counted and quotes skipped, so a '>' inside the internal subset or inside a
    // quoted id does not end the declaration.
    if (rest.substr(0, 2) == "<!") {
      // A document type declaration, its internal subset in brackets.
      int32_t depth = 0;
      char quote = 0;
      size_t k = 2;
      for (; k < rest.size(); ++k) {
        const char c = rest[k];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++depth;
        } else if (c == ']') {
          --depth;
        } else if (c == '>' && depth <= 0) {
          break;
        }
      }
      if (k >= rest.size()) return none;
      i += k + 1;
      continue;
    }
    break;
  }
  // The root's name ends at a blank, '/' or '>', so <root/> also gives the index before the '/'.
  size_t nameEnd = i + 1;
  while (nameEnd < head.size() && !blank(head[nameEnd]) && head[nameEnd] != '/' && head[nameEnd] != '>') ++nameEnd;
  char quote = 0;
  size_t k = nameEnd;
  for (; k < head.size(); ++k) {
    const char c = head[k];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    } else if (head.substr(k, 9) == "xmlns:xsi") {
      size_t e = k + 9;
      while (e < head.size() && blank(head[e])) ++e;
      if (e < head.size() && head[e] == '=') return none;
    }
  }
  // A start tag that does not end inside the head cannot tell, so nothing is inserted.
  if (k >= head.size()) return none;
  return nameEnd;
}

}  // namespace

// The same search that parseFile makes, limited to the first kXsiHeadBytes, with the text that
// would be inserted handed back.
size_t GisXmlXsiDeclarationAt(std::string_view head, std::string_view& declaration) {
  declaration = kXsiDeclaration;
  return xsiDeclarationAt(head.substr(0, kXsiHeadBytes));
}

// The limits start from the platform defaults, and the content writer forwards to the owned
// document writer.
TGIS_XML::TGIS_XML(T_SaxHandler* _handler)
    : DocumentWriter(std::make_unique<T_SAXDocumentWriter>()),
      ContentWriter(std::make_unique<T_SAXContentWriter>()),
      handler_(_handler),
      maxText_(cc::limits::MaxXmlTextBytes),
      httpTimeout_(cc::limits::HttpTimeoutSeconds),
      httpMax_(cc::limits::MaxHttpBodyBytes) {
  DocumentWriter->Encoding = "UTF-8";
  ContentWriter->Writer = DocumentWriter.get();
}

TGIS_XML::~TGIS_XML() = default;

// The new limits apply from the next parse on, since run hands them to each new reader.
void TGIS_XML::setMaxTextBytes(uint64_t _bytes) { maxText_ = _bytes; }
void TGIS_XML::setHttpLimits(long _timeoutSeconds, uint64_t _maxBytes) {
  httpTimeout_ = _timeoutSeconds;
  httpMax_ = _maxBytes;
}

std::string TGIS_XML::keepError(const std::string& _message, int64_t _line) {
  std::string msg = _message;
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
  errorMessage_ = msg;
  errorLine_ = int32_t(std::min<int64_t>(_line, INT32_MAX));
  return msg + " (line " + std::to_string(errorLine_) + ")";
}

// A quiet parse answers false for a document that is not well-formed
// (its error kept) where a loud one raises EGIS_XmlError.
template <class F> bool TGIS_XML::run(F&& parse, bool _quiet) {
  // A fresh reader is made for each parse; in a quiet parse the reader stores a parse error in
  // failure, which is checked after the parse.
  errorMessage_.clear();
  errorLine_ = 0;
  cc::xml::Reader reader;
  reader.setMaxTextBytes(maxText_);
  reader.setHttpLimits(httpTimeout_, httpMax_);
  std::optional<cc::xml::ParseError> failure;
  if (_quiet) reader.setErrorOut(&failure);
  Bridge bridge(handler_);
  try {
    parse(reader, bridge);
  } catch (const cc::xml::ParseError& e) {
    throw EGIS_XmlError(keepError(e.what(), e.line()));
  } catch (const cc::xml::SourceError& e) {
    // A source error raises even in a quiet parse, and its message and line are not kept.
    throw EGIS_XmlError(e.what());
  }
  if (!failure) return true;
  keepError(failure->what(), failure->line());
  return false;
}

// The path, URL and text parses take run's default mode and get no "xsi" insertion.
void TGIS_XML::Parse(const std::string& _path) {
  run([&](cc::xml::Reader& r, Bridge& b) { r.parseFile(_path, b); });
}

void TGIS_XML::ParseUrl(const std::string& _url) {
  run([&](cc::xml::Reader& r, Bridge& b) { r.parseUrl(_url, b); });
}

void TGIS_XML::ParseText(const std::string& _text) {
  run([&](cc::xml::Reader& r, Bridge& b) { r.parseText(_text, b); });
}

void TGIS_XML::ParseFile(const cc::files::InputFile& _file, const std::string& _name) {
  parseFile(_file, _name, false);
}

bool TGIS_XML::TryParseFile(const cc::files::InputFile& _file, const std::string& _name) {
  return parseFile(_file, _name, true);
}

// In both branches bytesPrint_, when set, is fed the file's own bytes, never the inserted
// declaration.
bool TGIS_XML::parseFile(const cc::files::InputFile& _file, const std::string& _name, bool _quiet) {
  // A document in memory is handed to the parser as it lies, the
  // declaration of "xsi" between its head and the rest where it goes (see
  // xsiDeclarationAt), without a copy of its head.
  if (_file.InMemory()) {
    const std::span<const uint8_t> bytes = _file.Bytes();
    const std::string_view whole(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const size_t place = xsiDeclarationAt(whole.substr(0, kXsiHeadBytes));
    if (bytesPrint_) {
      bytesPrint_->Reset();
      bytesPrint_->Add(whole);
    }
    return run(
        [&](cc::xml::Reader& r, Bridge& b) {
          // Without an insertion point the bytes are parsed whole; otherwise they go as three
          // pieces so that the file's bytes are never copied.
          if (place == std::string_view::npos) return r.parseBytes(whole, b);
          b.hideXsi();
          const std::string_view pieces[] = {whole.substr(0, place), kXsiDeclaration, whole.substr(place)};
          r.parseBytes(pieces, b);
        },
        _quiet);
  }
  // The head of the document goes first, the root's declaration of "xsi"
  // put in where it has none (see xsiDeclarationAt).
  // (No larger than the file: a small document is not given 64 KB.)
  std::string head(size_t(std::min<uint64_t>(kXsiHeadBytes, _file.Size())), '\0');
  // A short or failed read gives a shorter or empty head, and parsing still goes on from there.
  const int64_t got = _file.ReadAt(0, head.data(), head.size());
  head.resize(got > 0 ? size_t(got) : 0);
  // start is the file offset after the head, read before the insertion changes the head's length.
  const uint64_t start = head.size();
  uint64_t at = start;
  // (The print of the head as the file holds it: a read again from the
  // start goes on from it.)
  GisBytePrint headPrint;
  headPrint.Add(head);
  if (bytesPrint_) *bytesPrint_ = headPrint;
  const size_t place = xsiDeclarationAt(head);
  // The insertion lengthens only head; the file offset in at is unaffected.
  if (place != std::string_view::npos) head.insert(place, kXsiDeclaration);
  size_t served = 0;
  return run([&](cc::xml::Reader& r, Bridge& b) {
    if (place != std::string_view::npos) b.hideXsi();
    // The reader pulls the head with its insertion first, then reads the file from offset start in
    // buffer-sized reads.
    r.parseStream(
        [&](char* buffer, size_t size) -> int64_t {
          if (served < head.size()) {
            const size_t n = std::min(size, head.size() - served);
            std::memcpy(buffer, head.data() + served, n);
            served += n;
            return int64_t(n);
          }
          const int64_t n = _file.ReadAt(at, buffer, size);
          if (n > 0) {
            at += uint64_t(n);
            if (bytesPrint_) bytesPrint_->Add(buffer, size_t(n));
          }
          return n;
        },
        _name, b, head.size() + (_file.Size() > at ? _file.Size() - at : 0), [&] {
          // On a restart from the beginning, the head is served again and the print goes back to
          // the head alone, so no bytes are counted twice.
          served = 0;
          at = start;
          if (bytesPrint_) *bytesPrint_ = headPrint;
        });
  }, _quiet);
}

void TGIS_XML::RaiseParseError(const std::string& _path) const {
  if (errorMessage_.empty())
    throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, _path, 0,
                         ";  (line " + std::to_string(errorLine_) + ")");
  throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, _path, errorLine_, "; " + errorMessage_);
}

// Without a kept message, the given failure's own text is used instead.
void TGIS_XML::RaiseParseError(const std::string& _path, const std::exception& _failure) const {
  if (errorMessage_.empty())
    throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, _path, 0, std::string("; ") + _failure.what());
  throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, _path, errorLine_, "; " + errorMessage_);
}
