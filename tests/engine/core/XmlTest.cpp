// The XML reader against Python's xml.sax, its limits and errors, reading
// from text and web addresses, and the document writer.
#include "engine/core/GisXML.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "engine/core/GisDefs.h"
#include "engine/core/GisMappedFiles.h"
#include "engine/core/GisResource.h"
#include "platform/FileRead.h"
#include "support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using core_test::freshDir;
using core_test::readFile;
using core_test::writeFile;

// CC_TEST_DATA names the test data directory, and the XML documents and their expected events lie
// under "xml" in it.
const fs::path kXmlData = fs::path(CC_TEST_DATA) / "xml";

// Backslash, newline, CR and tab are escaped so that each event stays on one line with
// tab-separated fields; a literal backslash is doubled, so a text holding backslash-n cannot be
// taken for an escaped newline.
std::string esc(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == '\\') r += "\\\\";
    else if (c == '\n') r += "\\n";
    else if (c == '\r') r += "\\r";
    else if (c == '\t') r += "\\t";
    else r += c;
  }
  return r;
}

// Events in the line format of tests/data/xml/make_events.py.
struct Recorder : T_SaxHandler {
  // One entry per event, in the order the parser delivers them.
  std::vector<std::string> lines;
  void StartDocument() override { lines.push_back("startDocument"); }
  void EndDocument() override { lines.push_back("endDocument"); }
  void StartPrefixMapping(const std::string& p, const std::string& u) override {
    lines.push_back("startPrefixMapping\t" + esc(p) + "\t" + esc(u));
  }
  void EndPrefixMapping(const std::string& p) override { lines.push_back("endPrefixMapping\t" + esc(p)); }
  void StartElement(const std::string& u, const std::string& l, const std::string& q,
                    const T_SaxAttributes& a) override {
    // The element's URI, local name and qualified name come first; each attribute then follows as
    // uri|local|qname=value in a field of its own.
    std::string s = "startElement\t" + esc(u) + "\t" + esc(l) + "\t" + esc(q);
    for (int32_t i = 0; i < a.getLength(); ++i)
      s += "\t" + esc(a.getURI(i)) + "|" + esc(a.getLocalName(i)) + "|" + esc(a.getQName(i)) + "=" +
           esc(a.getValue(i));
    lines.push_back(s);
  }
  void EndElement(const std::string& u, const std::string& l, const std::string& q) override {
    lines.push_back("endElement\t" + esc(u) + "\t" + esc(l) + "\t" + esc(q));
  }
  void Characters(const std::string& t) override { lines.push_back("characters\t" + esc(t)); }
  void ProcessingInstruction(const std::string& t, const std::string& d) override {
    lines.push_back("processingInstruction\t" + esc(t) + "\t" + esc(d));
  }
};

// Splits on '\n' and keeps empty lines in the middle, but a final newline gives no empty last
// entry: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> r;
  size_t a = 0;
  while (a < text.size()) {
    size_t e = text.find('\n', a);
    if (e == std::string::npos) e = text.size();
    r.push_back(text.substr(a, e - a));
    a = e + 1;
  }
  return r;
}

// Character data handed over before an error depends on where each parser
// cut its pieces: it is left out of the comparison.
void dropTextBeforeError(std::vector<std::string>& v) {
  // The rfind(…, 0) == 0 calls test for a prefix. Only a characters line directly before a closing
  // error line is removed.
  if (v.size() >= 2 && v.back().rfind("error", 0) == 0 && v[v.size() - 2].rfind("characters", 0) == 0)
    v.erase(v.end() - 2);
}

// Each .xml document's events are compared with the .events file beside it, and a parse error is
// added as an "error" line holding the parser's line and message. At least 15 documents must be
// found, so an empty data directory fails the test.
TEST(Xml, EventsAgreeWithPythonSax) {
  int documents = 0;
  for (const auto& entry : fs::directory_iterator(kXmlData)) {
    if (entry.path().extension() != ".xml") continue;
    const fs::path expectedPath = fs::path(entry.path()).replace_extension(".events");
    ASSERT_TRUE(fs::exists(expectedPath)) << expectedPath;
    std::vector<std::string> want = splitLines(readFile(expectedPath));
    Recorder rec;
    TGIS_XML xml(&rec);
    try {
      xml.Parse(entry.path().string());
    } catch (const EGIS_XmlError&) {
      rec.lines.push_back("error\t" + std::to_string(xml.getErrorLine()) + "\t" + xml.getErrorMessage());
    }
    // xml.sax names no element's qualified name ("-"); a failure without a
    // parser message has no line ("-").
    for (size_t i = 0; i < rec.lines.size() && i < want.size(); ++i) {
      // got is a reference, so this normalisation rewrites rec.lines itself before the comparison.
      auto& got = rec.lines[i];
      if ((want[i].rfind("startElement", 0) == 0 || want[i].rfind("endElement", 0) == 0)) {
        // Splits on tabs and keeps empty fields; field 0 is the event, 1 the URI, 2 the local name
        // and 3 the qualified name.
        auto fields = [](const std::string& s) {
          std::vector<std::string> f;
          size_t a = 0;
          while (true) {
            size_t e = s.find('\t', a);
            f.push_back(s.substr(a, e == std::string::npos ? std::string::npos : e - a));
            if (e == std::string::npos) break;
            a = e + 1;
          }
          return f;
        };
        auto gf = fields(got);
        auto wf = fields(want[i]);
        // Only the qualified name becomes "-"; the attribute fields after it are kept, and the
        // line is joined again with tabs.
        if (gf.size() > 3 && wf.size() > 3 && wf[3] == "-") {
          gf[3] = "-";
          std::string joined;
          for (size_t k = 0; k < gf.size(); ++k) joined += (k ? "\t" : "") + gf[k];
          got = joined;
        }
      }
      // An expected "error\t-\t-" accepts any error line, whatever its line number and message.
      if (want[i] == "error\t-\t-" && got.rfind("error", 0) == 0) got = want[i];
    }
    // Both lists are trimmed by the same rule, so neither side keeps text that the other dropped.
    dropTextBeforeError(rec.lines);
    dropTextBeforeError(want);
    EXPECT_EQ(rec.lines, want) << entry.path().filename();
    ++documents;
  }
  EXPECT_GE(documents, 15);
}

TEST(Xml, QualifiedNamesAndAttributesByLocalName) {
  Recorder rec;
  std::string local;
  struct H : Recorder {
    std::string* out;
    void StartElement(const std::string& u, const std::string& l, const std::string& q,
                      const T_SaxAttributes& a) override {
      Recorder::StartElement(u, l, q, a);
      // Looking up the same attribute by local name and by qualified name must give the same
      // value, hence "7,7".
      if (l == "Track") *out = a.getValueFromLocalName("id") + "," + a.getValueFromQName("gx:id");
    }
  } h;
  h.out = &local;
  TGIS_XML xml(&h);
  xml.Parse((kXmlData / "namespaces.xml").string());
  EXPECT_EQ(local, "7,7");
  // The xsi prefix of the attribute is resolved to its namespace URI, and the qualified name keeps
  // the prefix.
  EXPECT_EQ(h.lines[4], "startElement\thttp://www.opengis.net/kml/2.2\tkml\tkml\t"
                        "http://www.w3.org/2001/XMLSchema-instance|schemaLocation|xsi:schemaLocation=urn:a b");
  bool sawTrack = false;
  for (const auto& l : h.lines)
    if (l.rfind("startElement\turn:gx\tTrack\tgx:Track", 0) == 0) sawTrack = true;
  EXPECT_TRUE(sawTrack);
}

// One run of character data is handed over whole, however expat cut it.
TEST(Xml, TextJoinedAcrossPieces) {
  // 50000 copies give 1.2 MB of text in which entities and CDATA sections alternate with plain
  // text.
  std::string body;
  for (int i = 0; i < 50000; ++i) body += "abc &amp; <![CDATA[x]]>\n";
  Recorder rec;
  TGIS_XML xml(&rec);
  xml.ParseText("<t>" + body + "</t>");
  // Five events: start and end of the document and of the element, with exactly one characters
  // event between them.
  ASSERT_EQ(rec.lines.size(), 5u);
  std::string expected;
  // Each source line reads back as "abc & x" plus a newline, which esc writes as backslash-n.
  for (int i = 0; i < 50000; ++i) expected += "abc & x\\n";
  EXPECT_EQ(rec.lines[2], "characters\t" + expected);
}

// An open file (the layers' one way to read) gives the events a text
// gives, text joined across the reader's pieces, and the parser's line on
// an error.
TEST(Xml, ParseFileAgreesWithParseText) {
  std::string body;
  for (int i = 0; i < 50000; ++i) body += "abc &amp; <![CDATA[x]]>\n";
  const std::string doc = "<t a=\"1\">" + body + "<u/></t>";
  // The bytes are held by a shared vector, and OpenMemory is given that vector and its length.
  auto bytes = std::make_shared<std::vector<uint8_t>>(doc.begin(), doc.end());
  cc::files::InputFile file;
  ASSERT_TRUE(file.OpenMemory(bytes, bytes->size()));
  Recorder fromFile, fromText;
  TGIS_XML(&fromFile).ParseFile(file, "mem.xml");
  TGIS_XML(&fromText).ParseText(doc);
  EXPECT_EQ(fromFile.lines, fromText.lines);
  // Seven events: document start, t start, the joined text, u start, u end, t end and document
  // end.
  ASSERT_EQ(fromFile.lines.size(), 7u);

  // The "</c>" that closes <b> lies on the third line, and the error must be reported there even
  // with no handler set.
  const std::string bad = "<a>\n\n<b></c>";
  auto badBytes = std::make_shared<std::vector<uint8_t>>(bad.begin(), bad.end());
  cc::files::InputFile badFile;
  ASSERT_TRUE(badFile.OpenMemory(badBytes, badBytes->size()));
  TGIS_XML xml(nullptr);
  EXPECT_THROW(xml.ParseFile(badFile, "bad.xml"), EGIS_XmlError);
  EXPECT_EQ(xml.getErrorLine(), 3);
}

// A document held in memory is handed to the parser where it lies, the
// root's declaration of "xsi" put in between its head and the rest: the
// events, the error line and a handler's stop are those of the same bytes
// read from the disk, whatever the pieces.
TEST(Xml, ParseFileFromMemoryAgreesWithTheDisk) {
  // 9000 copies of a 30-byte line make a 270 000-byte text.
  std::string longText;
  for (int i = 0; i < 9000; ++i) longText += "text &amp; more <![CDATA[x]]>\n";
  // xsiUse uses the xsi prefix without declaring it, so it parses only where a declaration is
  // supplied for it; it closes the root's tag and adds a g:f child that carries xsi:nil.
  const std::string xsiUse =
      "xsi:schemaLocation=\"urn:a a.xsd\" xmlns:g=\"urn:g\"><g:f xsi:nil=\"true\"/>";
  struct Case {
    const char* what;
    std::string doc;
  };
  // "xsi declared" binds xsi itself to another URI, "xsi tag past a long head" moves the root
  // behind a 70 000-byte comment, and the cases after it end in an error or in no document at all.
  const Case cases[] = {
      {"several pieces", "<?xml version=\"1.0\"?>\n<t a=\"1\">" + longText + "<u/></t>"},
      {"xsi put in", "<?xml version=\"1.0\"?>\n<!-- c -->\n<r " + xsiUse + "<g:x>" + longText + "</g:x></r>"},
      {"xsi declared", "<r xmlns:xsi=\"urn:own\" " + xsiUse + "</r>"},
      // (Past the head looked at, nothing is put in: the prefix is unbound.)
      {"xsi tag past a long head", "<!--" + std::string(70000, 'c') + "-->\n<r " + xsiUse + "</r>"},
      {"utf-16", std::string("\xFF\xFE<\0r\0/\0>\0", 10)},
      {"bad past a piece", "<r " + xsiUse + "<s>" + longText + "</s>\n\n<b></c></r>"},
      // (Read again in the parser's namespace mode from the start: the
      // events before are not handed over twice.)
      {"unbound prefix past a piece", "<r " + xsiUse + "<s>" + longText + "</s>\n<p:b/></r>"},
      {"undeclaring past a piece", "<r " + xsiUse + "<s>" + longText + "</s>\n<g:b xmlns:g=\"\"/></r>"},
      {"cut short", "<r " + xsiUse + "<s>abc"},
      {"empty", ""},
  };
  const fs::path dir = freshDir("xml_memory");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = std::make_shared<std::vector<uint8_t>>(c.doc.begin(), c.doc.end());
    cc::files::InputFile memory, disk;
    ASSERT_TRUE(memory.OpenMemory(bytes, bytes->size()));
    // The same bytes are written to a file numbered by case, so cases[1] ends up in doc1.xml.
    ASSERT_TRUE(disk.Open(writeFile(dir / ("doc" + std::to_string(n++) + ".xml"), c.doc), 1 << 24));
    // These checks make sure that the two inputs really take the memory path and the disk path.
    ASSERT_TRUE(memory.InMemory());
    ASSERT_FALSE(disk.InMemory());
    Recorder fromMemory, fromDisk;
    TGIS_XML xmlMemory(&fromMemory), xmlDisk(&fromDisk);
    // "none" stands for no error, so that both outcomes can be compared as texts.
    std::string errMemory = "none", errDisk = "none";
    try {
      xmlMemory.ParseFile(memory, "doc.xml");
    } catch (const EGIS_XmlError& e) {
      errMemory = e.what();
    }
    try {
      xmlDisk.ParseFile(disk, "doc.xml");
    } catch (const EGIS_XmlError& e) {
      errDisk = e.what();
    }
    EXPECT_EQ(errMemory, errDisk);
    EXPECT_EQ(xmlMemory.getErrorLine(), xmlDisk.getErrorLine());
    dropTextBeforeError(fromMemory.lines);
    dropTextBeforeError(fromDisk.lines);
    EXPECT_EQ(fromMemory.lines, fromDisk.lines);
    // Each case, even the empty one, must give events, so the agreement is not between two empty
    // lists.
    EXPECT_FALSE(fromDisk.lines.empty());
    // Told without an exception: false for the document ParseFile raised
    // for, after the same events, with the same error kept and reported.
    for (cc::files::InputFile* f : {&memory, &disk}) {
      Recorder quiet;
      TGIS_XML xml(&quiet);
      // TryParseFile reads the same open file again, so a file that has been parsed once must
      // parse again from its start.
      const bool wellFormed = xml.TryParseFile(*f, "doc.xml");
      EXPECT_EQ(wellFormed, errDisk == "none");
      EXPECT_EQ(xml.getErrorLine(), xmlDisk.getErrorLine());
      EXPECT_EQ(xml.getErrorMessage(), xmlDisk.getErrorMessage());
      dropTextBeforeError(quiet.lines);
      EXPECT_EQ(quiet.lines, fromDisk.lines);
      if (wellFormed) continue;
      std::string loud, told;
      try {
        // Passing the error explicitly and letting the parser use its kept error must build the
        // same message.
        xmlDisk.RaiseParseError("/d/doc.gml", EGIS_XmlError(errDisk));
      } catch (const EGIS_Exception& e) {
        loud = e.Message();
      }
      try {
        xml.RaiseParseError("/d/doc.gml");
      } catch (const EGIS_Exception& e) {
        told = e.Message();
      }
      EXPECT_EQ(told, loud);
      EXPECT_NE(told, "");
    }
  }
  // The xsi declaration put in is not seen, and a stop at the root leaves
  // the rest unread the same way.
  struct StopAtRoot : Recorder {
    void StartElement(const std::string& u, const std::string& l, const std::string& q,
                      const T_SaxAttributes& a) override {
      Recorder::StartElement(u, l, q, a);
      // Throws at the first element, so only the events up to the root's start are recorded.
      throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, "root", 0);
    }
  };
  // cases[1] is the "xsi put in" document, whose disk copy is doc1.xml.
  const std::string doc = cases[1].doc;
  auto bytes = std::make_shared<std::vector<uint8_t>>(doc.begin(), doc.end());
  cc::files::InputFile memory, disk;
  ASSERT_TRUE(memory.OpenMemory(bytes, bytes->size()));
  ASSERT_TRUE(disk.Open((dir / "doc1.xml").string(), 1 << 24));
  StopAtRoot fromMemory, fromDisk;
  EXPECT_THROW(TGIS_XML(&fromMemory).ParseFile(memory, "doc.xml"), EGIS_Exception);
  EXPECT_THROW(TGIS_XML(&fromDisk).ParseFile(disk, "doc.xml"), EGIS_Exception);
  EXPECT_EQ(fromMemory.lines, fromDisk.lines);
  ASSERT_FALSE(fromMemory.lines.empty());
  // No startPrefixMapping for xsi may appear, yet the last event, the root's start, carries
  // xsi:schemaLocation in the XMLSchema-instance namespace.
  for (const std::string& l : fromMemory.lines) EXPECT_NE(l.rfind("startPrefixMapping\txsi\t", 0), 0u) << l;
  EXPECT_NE(fromMemory.lines.back().find("XMLSchema-instance|schemaLocation"), std::string::npos)
      << fromMemory.lines.back();
  // A handler that asks the parse to stop there gets the same events, and
  // the parse returns (from memory or the disk; the next parse runs whole).
  struct QuietStopAtRoot : Recorder {
    bool stop = true;
    void StartElement(const std::string& u, const std::string& l, const std::string& q,
                      const T_SaxAttributes& a) override {
      Recorder::StartElement(u, l, q, a);
      // StopParse ends the parse without an error; stop is cleared below to show that a stop does
      // not carry over into the next parse.
      if (stop) StopParse();
    }
  };
  for (cc::files::InputFile* f : {&memory, &disk}) {
    QuietStopAtRoot quiet;
    TGIS_XML xml(&quiet);
    EXPECT_NO_THROW(xml.ParseFile(*f, "doc.xml"));
    EXPECT_EQ(quiet.lines, fromMemory.lines);
    EXPECT_EQ(xml.getErrorMessage(), "");
    quiet.lines.clear();
    quiet.stop = false;
    xml.ParseFile(*f, "doc.xml");
    // The whole parse must give more events than the stopped one plus two more.
    EXPECT_GT(quiet.lines.size(), fromMemory.lines.size() + 2);
  }
}

TEST(Xml, ErrorsClearedPerParseAndReported) {
  TGIS_XML xml(nullptr);
  EXPECT_EQ(xml.getErrorMessage(), "");
  EXPECT_EQ(xml.getErrorLine(), 0);
  std::string bad = "<a>";
  for (int i = 0; i < 11; ++i) bad += "\n";
  bad += "<b></c>";
  EXPECT_THROW(xml.ParseText(bad), EGIS_XmlError);
  EXPECT_EQ(xml.getErrorLine(), 12);
  EXPECT_EQ(xml.getErrorMessage(), "mismatched tag");
  try {
    try {
      xml.ParseText(bad);
    } catch (const std::exception& e) {
      // RaiseParseError turns the parser's exception into an EGIS_Exception whose message names
      // the file, the line and the parser message.
      xml.RaiseParseError("/data/x.gpx", e);
    }
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(e.Message(), "0090 File structure error in file \"/data/x.gpx\" as line 12; mismatched tag");
  }
  // A successful parse leaves the message empty and the line at 0.
  xml.ParseText("<ok/>");
  EXPECT_EQ(xml.getErrorMessage(), "");
  EXPECT_EQ(xml.getErrorLine(), 0);
  // A missing file: no parser message, the bad-format error.
  try {
    // FAIL marks the parse as having returned; a missing file leaves no parser message, and
    // RaiseParseError then gives the bad-format message with code 0034.
    xml.Parse("/no/such/file.xml");
    FAIL();
  } catch (const EGIS_XmlError& e) {
    EXPECT_EQ(xml.getErrorMessage(), "");
    try {
      xml.RaiseParseError("/no/such/file.xml", e);
    } catch (const EGIS_Exception& g) {
      EXPECT_EQ(g.Message().rfind("0034 File \"/no/such/file.xml\" has wrong format or was corrupted; ", 0), 0u)
          << g.Message();
    }
  }
}

// A handler's exception stops the parse and reaches the caller as it was.
TEST(Xml, HandlerExceptionsPassThrough) {
  // Counts the starts: a, b and stop make 3, so nothing after stop reaches the handler. The second
  // parse shows that the object still works after a handler threw.
  struct Thrower : T_SaxHandler {
    int elements = 0;
    void StartElement(const std::string&, const std::string& l, const std::string&,
                      const T_SaxAttributes&) override {
      ++elements;
      if (l == "stop") throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, "handler", 0);
    }
  } h;
  TGIS_XML xml(&h);
  EXPECT_THROW(xml.ParseText("<a><b/><stop/><c/><d/></a>"), EGIS_Exception);
  EXPECT_EQ(h.elements, 3);
  h.elements = 0;
  xml.ParseText("<a><b/></a>");
  EXPECT_EQ(h.elements, 2);
}

TEST(Xml, MalformedInputWithinBounds) {
  TGIS_XML xml(nullptr);
  // Entity bomb: expat's amplification limit.
  EXPECT_THROW(xml.Parse((kXmlData / "billion_laughs.xml").string()), EGIS_XmlError);
  EXPECT_NE(xml.getErrorMessage().find("amplification"), std::string::npos);
  // A text node beyond the cap (a small cap here; the default is 64 MiB).
  xml.setMaxTextBytes(1 << 20);
  std::string big = "<t>" + std::string(3 << 20, 'x') + "</t>";
  EXPECT_THROW(xml.ParseText(big), EGIS_XmlError);
  EXPECT_NE(xml.getErrorMessage().find("character data longer than"), std::string::npos);
  xml.ParseText("<t>" + std::string(1 << 19, 'x') + "</t>");
  // Deep nesting and many attributes parse.
  std::string deep;
  // 20000 nested elements and 20000 attributes on one element must both parse without error.
  for (int i = 0; i < 20000; ++i) deep += "<e>";
  for (int i = 0; i < 20000; ++i) deep += "</e>";
  xml.ParseText(deep);
  std::string many = "<e";
  for (int i = 0; i < 20000; ++i) many += " a" + std::to_string(i) + "=\"v\"";
  xml.ParseText(many + "/>");
  // Invalid UTF-8 and unknown encodings fail cleanly.
  EXPECT_THROW(xml.ParseText("<a>\xff\xfe</a>"), EGIS_XmlError);
  EXPECT_THROW(xml.ParseText("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a/>"), EGIS_XmlError);
}

// The full-size case: a text node of 100 MB (run with CC_SLOW_TESTS=1).
TEST(Xml, HundredMegabyteTextNode) {
  // Without the variable, the test prints its own skip notice and returns as passed.
  if (!getenv("CC_SLOW_TESTS")) {
    printf("[  SKIPPED ] set CC_SLOW_TESTS=1 for the 100 MB text node\n");
    return;
  }
  auto dir = freshDir("xmlbig");
  const fs::path p = dir / "big.xml";
  {
    std::ofstream f(p, std::ios::binary);
    f << "<t>";
    // 100 chunks of 1 MiB make 104 857 600 bytes of text, more than the default cap, so the parse
    // must fail with the cap message.
    std::string chunk(1 << 20, 'y');
    for (int i = 0; i < 100; ++i) f << chunk;
    f << "</t>";
  }
  TGIS_XML xml(nullptr);
  EXPECT_THROW(xml.Parse(p.string()), EGIS_XmlError);
  EXPECT_NE(xml.getErrorMessage().find("character data longer than"), std::string::npos);
  fs::remove(p);
}

// ------------------------------------------------------------ web addresses

// A loopback server answering one canned response per path.
class TinyServer {
public:
  // sin_port stays zero, so bind takes a free port and getsockname reads it back; the accept
  // thread starts only after listen.
  TinyServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 8);
    thread_ = std::thread([this] { loop(); });
  }
  // shutdown and close make the blocked accept fail, which ends loop. thread_ is joined before
  // workers_ so that nothing is added to workers_ while it is being joined.
  ~TinyServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    for (auto& t : workers_) t.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

private:
  // A failed accept ends the loop, and each connection is served on a thread of its own.
  void loop() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      workers_.emplace_back([this, c] { serve(c); });
    }
  }
  void serve(int c) {
    {
      std::string req;
      char buf[1024];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, size_t(n));
      }
      // The path starts after "GET " and runs to the next space: "GET /ok.xml HTTP/1.1" gives
      // substr(4, 7) = "/ok.xml".
      const std::string path = req.substr(4, req.find(' ', 4) - 4);
      // MSG_NOSIGNAL keeps a peer that has hung up from raising SIGPIPE, and send's result is
      // ignored.
      auto send_all = [&](const std::string& s) { (void)!send(c, s.data(), s.size(), MSG_NOSIGNAL); };
      if (path == "/ok.xml") {
        std::string body = "<?xml version=\"1.0\"?><WMT_MS_Capabilities version=\"1.1.1\"><Title>Caf\xc3\xa9</Title>"
                           "</WMT_MS_Capabilities>";
        send_all("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body);
      } else if (path == "/bad.xml") {
        // The "</a>" on the third line mismatches <b>.
        std::string body = "<a>\n<b>\n</a>";
        send_all("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body);
      } else if (path == "/slow.xml") {
        // 1000 bytes are announced but 3 are sent, and the server then waits up to 4 s (40 × 100
        // ms) unless stop_ is set.
        send_all("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n<a>");
        for (int i = 0; i < 40 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      } else if (path == "/big.xml") {
        // No Content-Length is sent; the 64 chunks of 64 KiB make 4 MiB, past the 1 MiB limit set
        // below.
        send_all("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<a>");
        std::string chunk(64 * 1024, 'z');
        for (int i = 0; i < 64 && !stop_; ++i) send_all(chunk);
      } else {
        // Any other path gets 404 with an empty body.
        send_all("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      }
      close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;
};

TEST(Xml, ParseUrlWithBoundedTimeAndSize) {
  TinyServer server;
  Recorder rec;
  TGIS_XML xml(&rec);
  xml.ParseUrl(server.url("/ok.xml"));
  ASSERT_GE(rec.lines.size(), 4u);
  // The fourth event is the Title's text, which arrives byte for byte as it was sent.
  EXPECT_EQ(rec.lines[3], "characters\tCaf\xc3\xa9");

  EXPECT_THROW(xml.ParseUrl(server.url("/bad.xml")), EGIS_XmlError);
  EXPECT_EQ(xml.getErrorMessage(), "mismatched tag");
  EXPECT_EQ(xml.getErrorLine(), 3);

  // A 404 fails without a parser message.
  EXPECT_THROW(xml.ParseUrl(server.url("/missing.xml")), EGIS_XmlError);
  EXPECT_EQ(xml.getErrorMessage(), "");

  xml.setHttpLimits(1, 1 << 20);  // one second, one MiB
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(xml.ParseUrl(server.url("/slow.xml")), EGIS_XmlError);
  // The 3 s bound leaves room above the one-second limit and stays below the server's 4 s wait.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  try {
    xml.ParseUrl(server.url("/big.xml"));
    FAIL();
  } catch (const EGIS_XmlError& e) {
    EXPECT_NE(std::string(e.what()).find("larger than"), std::string::npos) << e.what();
  }
  // Only http and https are fetched.
  EXPECT_THROW(xml.ParseUrl("file:///etc/hostname"), EGIS_XmlError);
}

// ------------------------------------------------------------ writer

std::string written(T_SAXDocumentWriter& w, const std::function<void(T_SAXContentWriter&)>& events) {
  TMemoryStream out;
  w.setStream(&out);
  T_SAXContentWriter cw;
  cw.Writer = &w;
  events(cw);
  w.setStream(nullptr);
  return std::string(reinterpret_cast<const char*>(out.Memory()), size_t(out.getSize()));
}

TEST(Xml, WriterCases) {
  T_SAXDocumentWriter w;
  T_SaxAttributes version;
  version.Add("version", "1.1");
  EXPECT_EQ(written(w, [&](T_SAXContentWriter& c) {
              c.StartDocument();
              c.StartElement("", "gpx", "gpx", version);
              c.Characters("x");
              c.EndElement("", "gpx", "gpx");
              c.EndDocument();
            }),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><gpx version=\"1.1\">x</gpx>");
  // Without the declaration the document is the element alone, and ShortEmptyElements chooses
  // between <a/> and <a></a>.
  w.WriteDeclaration = false;
  auto empty = [](T_SAXContentWriter& c) {
    c.StartDocument();
    c.StartElement("", "a", "a", {});
    c.EndElement("", "a", "a");
    c.EndDocument();
  };
  EXPECT_EQ(written(w, empty), "<a/>");
  w.ShortEmptyElements = false;
  EXPECT_EQ(written(w, empty), "<a></a>");
  w.ShortEmptyElements = true;
  auto nested = [](T_SAXContentWriter& c) {
    c.StartDocument();
    c.StartElement("", "a", "a", {});
    c.StartElement("", "b", "b", {});
    c.EndElement("", "b", "b");
    c.EndElement("", "a", "a");
    c.EndDocument();
  };
  EXPECT_EQ(written(w, nested), "<a><b/></a>");
  EXPECT_EQ(written(w, [](T_SAXContentWriter& c) {
              c.StartDocument();
              // A prefix mapping made before an element is written as an xmlns attribute on that
              // element.
              c.StartPrefixMapping("xsi", "urn:x");
              c.StartElement("", "a", "a", {});
              c.EndElement("", "a", "a");
              c.EndDocument();
            }),
            "<a xmlns:xsi=\"urn:x\"/>");
  // UTF-8 goes out unchanged, also bytes a Windows code page lacks.
  EXPECT_EQ(written(w, [](T_SAXContentWriter& c) {
              c.StartDocument();
              c.StartElement("", "n", "n", {});
              c.Characters("\xc3\x81\xc2\x8d\xe2\x82\xac");
              c.EndElement("", "n", "n");
              c.EndDocument();
            }),
            "<n>\xc3\x81\xc2\x8d\xe2\x82\xac</n>");
  // No line breaks whatever Indent says: the document stays one line.
  w.Indent = true;
  w.WriteDeclaration = true;
  EXPECT_EQ(written(w, [](T_SAXContentWriter& c) {
              c.StartDocument();
              c.StartElement("", "gpx", "gpx", {});
              c.StartElement("", "wpt", "wpt", {});
              c.StartElement("", "name", "name", {});
              c.Characters("A b");
              c.EndElement("", "name", "name");
              c.StartElement("", "e", "e", {});
              c.EndElement("", "e", "e");
              c.EndElement("", "wpt", "wpt");
              c.EndElement("", "gpx", "gpx");
              c.EndDocument();
            }),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><gpx><wpt><name>A b</name>"
            "<e/></wpt></gpx>");
  w.Indent = false;

  // A caller's stream holding old bytes is emptied; EndDocument leaves it open.
  T_SAXDocumentWriter w2;
  TMemoryStream s;
  // The stream holds 9 old bytes; setStream empties it, and after EndDocument one more byte gives
  // a size of 4 + 1 = 5.
  s.WriteBuffer("old bytes", 9);
  w2.setStream(&s);
  w2.WriteDeclaration = false;
  w2.StartDocument();
  w2.StartElement("", "a", "a", {});
  w2.EndElement("", "a", "a");
  w2.EndDocument();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.getSize())), "<a/>");
  s.WriteBuffer("!", 1);
  EXPECT_EQ(s.getSize(), 5);

  // A file stream reused for a shorter document keeps no old tail, whether
  // the caller hands its stream or the writer makes its own file.
  auto dir = freshDir("xmlreuse");
  const std::string path = (dir / "reuse.xml").string();
  auto longDoc = [](T_SAXContentWriter& c) {
    c.StartDocument();
    c.StartElement("", "document", "document", {});
    c.Characters("a long body that the next document does not cover");
    c.EndElement("", "document", "document");
    c.EndDocument();
  };
  auto shortDoc = [](T_SAXContentWriter& c) {
    c.StartDocument();
    c.StartElement("", "b", "b", {});
    c.EndElement("", "b", "b");
    c.EndDocument();
  };
  {
    // The long document and then the short one go through one writer; a size of 4 shows that the
    // second StartDocument cut off the old tail.
    TGIS_BufferedFileStream file(path, true);
    T_SAXDocumentWriter fw;
    fw.WriteDeclaration = false;
    fw.setStream(&file);
    T_SAXContentWriter fc;
    fc.Writer = &fw;
    longDoc(fc);
    shortDoc(fc);
    EXPECT_EQ(file.getSize(), 4);
  }
  EXPECT_EQ(readFile(path), "<b/>");
  {
    T_SAXDocumentWriter fw;
    fw.WriteDeclaration = false;
    // With setFilename the writer opens its own file instead of a caller's stream.
    fw.setFilename(path);
    T_SAXContentWriter fc;
    fc.Writer = &fw;
    longDoc(fc);
    shortDoc(fc);
  }
  EXPECT_EQ(readFile(path), "<b/>");

  EXPECT_EQ(escape_text("&<>'\""), "&amp;&lt;&gt;&apos;&quot;");
  // remove_whites_fast turns tab and a CR LF pair into one blank each, so "a\tb\r\nc" gives "a b
  // c".
  EXPECT_EQ(T_SaxHandler::remove_whites_fast("a\tb\r\nc"), "a b c");
  // Other control bytes go, bytes of UTF-8 letters stay; long runs too.
  EXPECT_EQ(remove_whites_fast(std::string("\x01\x1F\x7F\xC3\xA9\0z", 7)), "\x7F\xC3\xA9z");
  EXPECT_EQ(remove_whites_fast(""), "");
  // Each of the 100000 LFs becomes a blank, and the final CR is dropped.
  EXPECT_EQ(remove_whites_fast(std::string(100000, '\n') + "x\r"), std::string(100000, ' ') + "x");
}

// Escaped text is always something XML 1.0 holds: control characters other
// than TAB, LF and CR are dropped (the readers drop them too), a byte of no
// well-formed character becomes a blank, and the text reads back as written.
TEST(Xml, EscapedTextStaysWellFormed) {
  struct Case {
    const char* what;
    std::string in, out;
  };
  // Each byte that belongs to no well-formed character becomes one blank: the overlong form's 2
  // bytes give 2 blanks, the surrogate's 3 give 3, and the two noncharacters' 6 give 6.
  const std::vector<Case> cases = {
      {"markup", "a&b<c>'\"", "a&amp;b&lt;c&gt;&apos;&quot;"},
      {"control characters", std::string("n\x01" "e\x02w\x1F\x0B\x0C!", 9), "new!"},
      {"a NUL", std::string("a\0b", 3), "ab"},
      {"tab, line breaks", "a\tb\r\nc", "a\tb\r\nc"},
      {"UTF-8 kept", "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80", "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a character cut short", "ab\xC3", "ab "},
      {"a stray continuation byte", "a\x84" "b", "a b"},
      {"Latin-1 bytes", "\xC4pfel\xFC", " pfel "},
      {"an overlong form", "\xC0\xBC", "  "},
      {"an encoded surrogate", "\xED\xA0\x80", "   "},
      {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", "      "},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "    "},
  };
  struct Text : T_SaxHandler {
    std::string text;
    void Characters(const std::string& t) override { text += t; }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string e = escape_text(c.in);
    EXPECT_EQ(e, c.out);
    Text h;
    TGIS_XML xml(&h);
    // The escaped text must also parse inside an element.
    EXPECT_NO_THROW(xml.ParseText("<a>" + e + "</a>"));
  }
}

// Documents the writer makes pass xmllint, with and without line breaks,
// and read back to the same events.
TEST(Xml, WriterOutputPassesXmllint) {
  // system returns nonzero when xmllint cannot be run.
  if (std::system("xmllint --version >/dev/null 2>&1") != 0) {
    printf("[  SKIPPED ] xmllint is not installed\n");
    return;
  }
  auto dir = freshDir("xmlwriter");
  for (bool indent : {false, true}) {
    const std::string path = (dir / (indent ? "indent.xml" : "flat.xml")).string();
    TGIS_XML xml(nullptr);
    // The writers are taken from the parser object itself, so the document is made through its
    // DocumentWriter and ContentWriter.
    auto& w = *xml.DocumentWriter;
    w.Indent = indent;
    w.setFilename(path);
    auto& c = *xml.ContentWriter;
    c.StartDocument();
    c.StartPrefixMapping("gx", "urn:gx");
    T_SaxAttributes atts;
    atts.Add("version", "1.1");
    // The attribute value is escaped by the caller before Add, as the name text is below.
    atts.Add("creator", escape_text("A & \"B\" <c>"));
    c.StartElement("", "gpx", "gpx", atts);
    w.Comment(" made by a test ");
    for (int i = 0; i < 3; ++i) {
      T_SaxAttributes p;
      p.Add("lat", std::to_string(i) + ".5");
      p.Add("gx:id", std::to_string(i));
      c.StartElement("", "wpt", "wpt", p);
      c.StartElement("", "name", "name", {});
      c.Characters(escape_text("Zürich & Łódź <" + std::to_string(i) + ">"));
      c.EndElement("", "name", "name");
      c.StartElement("", "desc", "desc", {});
      // StartCData and EndCData wrap the raw markup in a CDATA section, so it goes out unescaped.
      w.StartCData();
      c.Characters("raw <b>bold</b> & more");
      w.EndCData();
      c.EndElement("", "desc", "desc");
      c.StartElement("", "sym", "sym", {});
      c.EndElement("", "sym", "sym");
      c.EndElement("", "wpt", "wpt");
    }
    c.ProcessingInstruction("app", "x=1");
    c.EndElement("", "gpx", "gpx");
    c.EndDocument();
    // xmllint --noout exits with 0 for a well-formed file, and the file's text is shown when it
    // does not.
    EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0) << readFile(path);
    Recorder rec;
    TGIS_XML reader(&rec);
    reader.Parse(path);
    int names = 0;
    for (const auto& l : rec.lines)
      if (l.rfind("characters\tZürich & Łódź <", 0) == 0) ++names;
    EXPECT_EQ(names, 3);
  }
}

}  // namespace
