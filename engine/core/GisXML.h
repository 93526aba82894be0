// The engine's XML reading and writing.
//
// Reading is event-driven: TGIS_XML parses a file, a text or a web address
// and calls the events of a T_SaxHandler descendant in document order. All
// texts are UTF-8; character data arrives joined, one text per run;
// namespace declarations arrive as prefix mappings.
//
// Writing goes through T_SAXDocumentWriter, which turns the same events
// into XML text on a file or a caller's stream. Texts and attribute values
// are written as they are given (callers escape them with escape_text and
// hand over UTF-8). A document is written as one line whatever Indent
// says; Indent only drops ignorable white space.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/GisBytePrint.h"
#include "engine/core/GisStreams.h"
#include "engine/core/GisTypes.h"

namespace cc::files {
class InputFile;
}
namespace cc::xml {
struct Attribute;
}

// Attributes of a start tag, in document order.
class T_SaxAttributes {
public:
  struct Item {
    std::string Uri, LocalName, QName, Value;
  };
  T_SaxAttributes() = default;
  explicit T_SaxAttributes(std::vector<Item> items) : items_(std::move(items)) {}
  int32_t getLength() const { return int32_t(items_.size()); }
  const std::string& getURI(int32_t i) const { return items_.at(size_t(i)).Uri; }
  const std::string& getLocalName(int32_t i) const { return items_.at(size_t(i)).LocalName; }
  const std::string& getQName(int32_t i) const { return items_.at(size_t(i)).QName; }
  const std::string& getValue(int32_t i) const { return items_.at(size_t(i)).Value; }
  // Value by qualified or by local name (first match); empty when absent.
  std::string getValueFromQName(const std::string& qname) const;
  std::string getValueFromLocalName(const std::string& localName) const;
  void Add(const std::string& qname, const std::string& value);
  const std::vector<Item>& items() const { return items_; }
  // The items become copies of the reader's attributes, in the items'
  // own strings (a list kept from one start tag to the next allocates
  // nothing for names and values that fit the room they had).
  void assignFrom(const std::vector<cc::xml::Attribute>& atts);

private:
  std::vector<Item> items_;
};

// Line and column of the reader during an event (1-based).
struct T_SaxLocator {
  int64_t Line = 0;
  int64_t Column = 0;
};

// The content events. The base does nothing; readers override what they
// need. An exception raised by an event ends the parse and reaches the
// caller of the parse.
class T_SaxHandler : public TObject {
public:
  virtual void _Set_documentLocator(const T_SaxLocator& /*_locator*/) {}
  virtual void StartDocument() {}
  virtual void EndDocument() {}
  virtual void StartPrefixMapping(const std::string& /*_prefix*/, const std::string& /*_uri*/) {}
  virtual void EndPrefixMapping(const std::string& /*_prefix*/) {}
  virtual void StartElement(const std::string& /*_uri*/, const std::string& /*_localname*/,
                            const std::string& /*_qname*/, const T_SaxAttributes& /*_atts*/) {}
  virtual void EndElement(const std::string& /*_uri*/, const std::string& /*_localname*/,
                          const std::string& /*_qname*/) {}
  virtual void Characters(const std::string& /*_pch*/) {}
  virtual void IgnorableWhitespace(const std::string& /*_pch*/) {}
  virtual void ProcessingInstruction(const std::string& /*_target*/, const std::string& /*_data*/) {}
  virtual void SkippedEntity(const std::string& /*_name*/) {}

  // Within an event: ends the parse after it. The parse returns as at the
  // end of the document, without EndDocument and without an error (a
  // reader that wants only the head of a document stops there without
  // the cost of an exception).
  void StopParse() { stopParse_ = true; }
  // (Asked since the parse started; cleared as a parse starts.)
  bool ParseStopAsked() const { return stopParse_; }
  void ClearParseStop() { stopParse_ = false; }

  // "&" "<" ">" "'" and the double quote as entities; other control
  // characters than TAB, LF and CR dropped; a byte of no well-formed UTF-8
  // character XML 1.0 can hold (a broken sequence, a surrogate, U+FFFE,
  // U+FFFF) becomes a blank; other bytes copied.
  static std::string escape_text(const std::string& _text);
  // Bytes below 32 dropped, TAB and LF becoming blanks.
  static std::string remove_whites_fast(const std::string& _text);

private:
  bool stopParse_ = false;
};

std::string escape_text(const std::string& _text);
// The text with what XML 1.0 cannot hold dropped or blanked as by
// escape_text, markup characters left as they are (for a CDATA section).
std::string xml_characters(const std::string& _text);
std::string remove_whites_fast(const std::string& _text);

// The handlers of the content events, one type per kind of event.
using T_DocumentLocatorEvent = std::function<void(TObject* _sender, const T_SaxLocator& _locator)>;
using T_StartPrefixMappingEvent =
    std::function<void(TObject* _sender, const std::string& _prefix, const std::string& _uri)>;
using T_EndPrefixMappingEvent = std::function<void(TObject* _sender, const std::string& _prefix)>;
using T_StartElementEvent =
    std::function<void(TObject* _sender, const std::string& _namespaceiri, const std::string& _localname,
                       const std::string& _qname, const T_SaxAttributes& _atts)>;
using T_EndElementEvent = std::function<void(TObject* _sender, const std::string& _namespaceiri,
                                             const std::string& _localname, const std::string& _qname)>;
// Character data and ignorable white space.
using T_CharactersEvent = std::function<void(TObject* _sender, const std::string& _pch)>;
using T_ProcessInstrEvent =
    std::function<void(TObject* _sender, const std::string& _target, const std::string& _data)>;
using T_SkippedEntityEvent = std::function<void(TObject* _sender, const std::string& _name)>;

// A content handler with one assignable function per event.
class T_SAXCustomContentHandler : public T_SaxHandler {
public:
  T_DocumentLocatorEvent OnDocumentLocator;
  std::function<void(TObject* _sender)> OnStartDocument;
  std::function<void(TObject* _sender)> OnEndDocument;
  T_StartPrefixMappingEvent OnStartPrefixMapping;
  T_EndPrefixMappingEvent OnEndPrefixMapping;
  T_StartElementEvent OnStartElement;
  T_EndElementEvent OnEndElement;
  T_CharactersEvent OnCharacters;
  T_CharactersEvent OnIgnorableWhitespace;
  T_ProcessInstrEvent OnProcessingInstruction;
  T_SkippedEntityEvent OnSkippedEntity;

  void _Set_documentLocator(const T_SaxLocator& _locator) override;
  void StartDocument() override;
  void EndDocument() override;
  void StartPrefixMapping(const std::string& _prefix, const std::string& _uri) override;
  void EndPrefixMapping(const std::string& _prefix) override;
  void StartElement(const std::string& _uri, const std::string& _localname, const std::string& _qname,
                    const T_SaxAttributes& _atts) override;
  void EndElement(const std::string& _uri, const std::string& _localname,
                  const std::string& _qname) override;
  void Characters(const std::string& _pch) override;
  void IgnorableWhitespace(const std::string& _pch) override;
  void ProcessingInstruction(const std::string& _target, const std::string& _data) override;
  void SkippedEntity(const std::string& _name) override;
};

// Turns SAX events into XML text.
class T_SAXCustomDocumentWriter : public TObject {
public:
  T_SAXCustomDocumentWriter();
  ~T_SAXCustomDocumentWriter() override;

  bool ShortEmptyElements = true;
  bool ExpandEntities = false;
  bool WriteDeclaration = true;
  bool Indent = false;
  bool Standalone = false;
  std::string Version = "1.0";
  std::string Encoding = "UTF-8";

  const std::string& getFilename() const { return filename_; }
  // The next document goes to a new file of that name (made at
  // StartDocument, replacing one that exists); a caller's stream is
  // forgotten.
  void setFilename(const std::string& _name);
  // The next document goes to the caller's stream (emptied at
  // StartDocument, left open at EndDocument); none gives the writer back
  // its own output, a memory stream.
  void setStream(TStream* _stream);
  TStream* getStream() const { return stream_; }

  virtual std::string makeIndent(int32_t _depth);
  virtual void writeStr(const std::string& _text);

  virtual void _Set_documentLocator(const T_SaxLocator& _locator);
  virtual void StartDocument();
  virtual void EndDocument();
  virtual void StartPrefixMapping(const std::string& _prefix, const std::string& _uri);
  virtual void EndPrefixMapping(const std::string& _prefix);
  virtual void StartElement(const std::string& _uri, const std::string& _localname,
                            const std::string& _qname, const T_SaxAttributes& _atts);
  virtual void EndElement(const std::string& _uri, const std::string& _localname,
                          const std::string& _qname);
  virtual void Characters(const std::string& _text);
  virtual void IgnorableWhitespace(const std::string& _text);
  virtual void ProcessingInstruction(const std::string& _target, const std::string& _data);
  virtual void SkippedEntity(const std::string& _name);
  virtual void AttributeDecl(const std::string& _element, const std::string& _attribute,
                             const std::string& _type, const std::string& _valueDefault,
                             const std::string& _value);
  virtual void ElementDecl(const std::string& _name, const std::string& _model);
  virtual void ExternalEntityDecl(const std::string& _name, const std::string& _publicId,
                                  const std::string& _systemId);
  virtual void InternalEntityDecl(const std::string& _name, const std::string& _value);
  virtual void NotationDecl(const std::string& _name, const std::string& _publicId,
                            const std::string& _systemId);
  virtual void UnparsedEntityDecl(const std::string& _name, const std::string& _publicId,
                                  const std::string& _systemId, const std::string& _notation);
  virtual void Comment(const std::string& _text);
  virtual void EndCData();
  virtual void EndDTD();
  virtual void EndEntity(const std::string& _name);
  virtual void StartCData();
  virtual void StartEntity(const std::string& _name);
  void StartDTD(const std::string& _name, const std::string& _publicId, const std::string& _systemId);

private:
  struct Open {
    std::string QName;
    int State;  // 1 start tag open, 2 content written
  };
  void closeStartTag();
  void beginDeclaration();
  static std::string externalId(const std::string& _publicId, const std::string& _systemId);

  std::string filename_;
  TStream* stream_ = nullptr;
  bool ownsStream_ = false;
  int32_t depth_ = 0;
  std::vector<Open> stack_;
  bool written_ = false, closed_ = false, dtd_ = false, entity_ = false;
  std::string pendingNs_;
};

class T_SAXDocumentWriter : public T_SAXCustomDocumentWriter {};

// Forwards every content event to its writer (none: nothing happens).
class T_SAXContentWriter : public T_SAXCustomContentHandler {
public:
  T_SAXCustomDocumentWriter* Writer = nullptr;

  void _Set_documentLocator(const T_SaxLocator& _locator) override;
  void StartDocument() override;
  void EndDocument() override;
  void StartPrefixMapping(const std::string& _prefix, const std::string& _uri) override;
  void EndPrefixMapping(const std::string& _prefix) override;
  void StartElement(const std::string& _uri, const std::string& _localname, const std::string& _qname,
                    const T_SaxAttributes& _atts) override;
  void EndElement(const std::string& _uri, const std::string& _localname,
                  const std::string& _qname) override;
  void Characters(const std::string& _pch) override;
  void IgnorableWhitespace(const std::string& _pch) override;
  void ProcessingInstruction(const std::string& _target, const std::string& _data) override;
  void SkippedEntity(const std::string& _name) override;
};

// Raised by a parse for a document that is not well-formed (or breaks a
// cap), and for a file or address that cannot be read.
class EGIS_XmlError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Where the reading puts a declaration of the prefix "xsi" into the root's
// start tag of a document that uses the prefix without declaring it (npos:
// nowhere), and that declaration: a document read from its bytes by other
// means reads as TGIS_XML reads it so.
size_t GisXmlXsiDeclarationAt(std::string_view head, std::string_view& declaration);

class TGIS_XML : public TObject {
public:
  // The handler (borrowed, possibly none) gets the events of every parse.
  explicit TGIS_XML(T_SaxHandler* _handler = nullptr);
  ~TGIS_XML() override;

  // Each parse clears the last error first. A document that is not
  // well-formed raises EGIS_XmlError and leaves its message and line;
  // an unreadable source raises EGIS_XmlError with an empty last error;
  // a handler's exception passes unchanged.
  void Parse(const std::string& _path);
  void ParseUrl(const std::string& _url);
  void ParseText(const std::string& _text);
  // The document in a file already open (the engine's one way to read);
  // _name names it in messages.
  void ParseFile(const cc::files::InputFile& _file, const std::string& _name);
  // As ParseFile, but a document that is not well-formed answers false,
  // its message and line kept as ParseFile keeps them, instead of raising
  // EGIS_XmlError (RaiseParseError(_path) then raises what the reader
  // would have for it); everything else raises as from ParseFile.
  bool TryParseFile(const cc::files::InputFile& _file, const std::string& _name);
  // ParseFile takes the print of the file's bytes into _print as it reads
  // them (null: none), the bytes as the file holds them.
  void setBytesPrint(GisBytePrint* _print) { bytesPrint_ = _print; }

  const std::string& getErrorMessage() const { return errorMessage_; }
  int32_t getErrorLine() const { return errorLine_; }

  // The error a format reader reports for a failed parse of _path:
  // GIS_RS_ERR_TXTFILESTRUCT with the stored message and line when the
  // parser stored one, else GIS_RS_ERR_FILEBADFORMAT with the failure's text.
  [[noreturn]] void RaiseParseError(const std::string& _path, const std::exception& _failure) const;
  // The same for the document TryParseFile found not well-formed.
  [[noreturn]] void RaiseParseError(const std::string& _path) const;

  // Caps, for tests and special callers.
  void setMaxTextBytes(uint64_t _bytes);
  void setHttpLimits(long _timeoutSeconds, uint64_t _maxBytes);

  std::unique_ptr<T_SAXDocumentWriter> DocumentWriter;
  std::unique_ptr<T_SAXContentWriter> ContentWriter;

private:
  template <class F> bool run(F&& parse, bool _quiet = false);
  bool parseFile(const cc::files::InputFile& _file, const std::string& _name, bool _quiet);
  // Keeps a parse error's message and line; answers the text of the
  // EGIS_XmlError that reports it.
  std::string keepError(const std::string& _message, int64_t _line);

  T_SaxHandler* handler_;
  GisBytePrint* bytesPrint_ = nullptr;
  std::string errorMessage_;
  int32_t errorLine_ = 0;
  uint64_t maxText_;
  long httpTimeout_;
  uint64_t httpMax_;
};
