// The expat adapter on its own: joined text, names, encodings, no outside
// reads, handler errors; and the HTTP getter's bounds.
#include "platform/SaxReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Http.h"
#include "platform/Limits.h"

namespace {

struct Log : cc::xml::Handler {
  std::vector<std::string> ev;
  void startElement(const std::string& u, const std::string& l, const std::string& q,
                    const std::vector<cc::xml::Attribute>& a) override {
    std::string s = "<" + u + "|" + l + "|" + q;
    for (const auto& x : a) s += " " + x.uri + "|" + x.localName + "|" + x.qName + "=" + x.value;
    ev.push_back(s);
  }
  void endElement(const std::string&, const std::string&, const std::string& q) override { ev.push_back("/" + q); }
  void characters(const std::string& t) override { ev.push_back("'" + t); }
  void startPrefixMapping(const std::string& p, const std::string& u) override { ev.push_back("ns " + p + "=" + u); }
};

TEST(SaxReader, NamesTextAndEncodings) {
  cc::xml::Reader r;
  Log log;
  r.parseText("<p:a xmlns:p=\"urn:p\" p:x=\"1\" y=\"2\">one &amp; <![CDATA[two]]>\nthree<b/></p:a>", log);
  const std::vector<std::string> want = {"ns p=urn:p", "<urn:p|a|p:a urn:p|x|p:x=1 |y|y=2",
                                         "'one & two\nthree", "<|b|b", "/b", "/p:a"};
  EXPECT_EQ(log.ev, want);
  // A single-byte encoding expat lacks, through the C library: 0xA4 is the
  // euro sign in ISO-8859-15.
  Log l2;
  r.parseText("<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><a>\xa4</a>", l2);
  EXPECT_EQ(l2.ev[1], "'\xe2\x82\xac");
}

TEST(SaxReader, NothingOutsideTheDocumentIsRead) {
  auto dir = std::filesystem::temp_directory_path() / "cc-sax-outside";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "secret.txt") << "SECRET";
  std::ofstream(dir / "ext.dtd") << "<!ENTITY leak \"SECRET\">";
  const std::string doc = "<!DOCTYPE a SYSTEM \"file://" + (dir / "ext.dtd").string() + "\" [\n"
                          "<!ENTITY e SYSTEM \"file://" + (dir / "secret.txt").string() + "\">\n"
                          "<!ENTITY % p SYSTEM \"file://" + (dir / "ext.dtd").string() + "\"> %p;\n]>\n"
                          "<a>[&e;]</a>";
  cc::xml::Reader r;
  Log log;
  try {
    r.parseText(doc, log);
  } catch (const cc::xml::ParseError&) {
  }
  for (const auto& e : log.ev) EXPECT_EQ(e.find("SECRET"), std::string::npos) << e;
  std::filesystem::remove_all(dir);
}

TEST(SaxReader, AStreamIsReadInPiecesWithTextJoined) {
  // A text run across the reader's 64 KiB pieces arrives as one text.
  const std::string text(200 * 1024, 'x');
  const std::string doc = "<a><b>" + text + "</b><c/></a>";
  auto from = [](const std::string& d) {
    return [&d, at = size_t(0)](char* buffer, size_t size) mutable {
      const size_t n = std::min(size, d.size() - at);
      std::memcpy(buffer, d.data() + at, n);
      at += n;
      return int64_t(n);
    };
  };
  cc::xml::Reader r;
  Log log;
  r.parseStream(from(doc), "doc.xml", log);
  const std::vector<std::string> want = {"<|a|a", "<|b|b", "'" + text, "/b", "<|c|c", "/c", "/a"};
  EXPECT_EQ(log.ev, want);
  // The size the caller expects only sizes the pieces: right, short of the
  // document, past it or unknown, the events are the same, and a small
  // document whose size is known is not asked for in 64 KiB pieces.
  const std::string small = "<a x=\"1\"><b>" + std::string(3000, 'y') + "</b><c/>tail</a>";
  const std::vector<std::string> smallWant = {"<|a|a |x|x=1", "<|b|b", "'" + std::string(3000, 'y'), "/b",
                                              "<|c|c", "/c", "'tail", "/a"};
  for (const std::string* d : {&doc, &small})
    for (uint64_t hint : {uint64_t(d->size()), uint64_t(10), uint64_t(d->size() / 2), uint64_t(d->size() * 3),
                          uint64_t(0)}) {
      Log lh;
      size_t largest = 0;
      auto read = from(*d);
      r.parseStream(
          [&](char* buffer, size_t size) {
            largest = std::max(largest, size);
            return read(buffer, size);
          },
          "doc.xml", lh, hint);
      EXPECT_EQ(lh.ev, d == &doc ? want : smallWant) << "hint " << hint;
      if (d == &small && hint == d->size()) EXPECT_LE(largest, d->size() + 1);
    }
  Log l2;
  const std::string bad = "<a>\n<b>\n</a>";
  EXPECT_THROW(r.parseStream(from(bad), "bad.xml", l2), cc::xml::ParseError);
  EXPECT_THROW(r.parseStream([](char*, size_t) { return int64_t(-1); }, "gone.xml", l2), cc::xml::SourceError);
}

// Every end event carries the names of its start, also where the names at
// one depth change from element to element: another prefix, another
// namespace for the same prefix, a default namespace. A file gives the same
// events as the text.
TEST(SaxReader, EndNamesFollowTheirStart) {
  struct Names : cc::xml::Handler {
    std::vector<std::string> ev;
    void startElement(const std::string& u, const std::string& l, const std::string& q,
                      const std::vector<cc::xml::Attribute>&) override {
      ev.push_back("<" + u + "|" + l + "|" + q);
    }
    void endElement(const std::string& u, const std::string& l, const std::string& q) override {
      ev.push_back("/" + u + "|" + l + "|" + q);
    }
  };
  const std::string doc =
      "<r xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><p:a><p:a/></p:a><q:a><p:b/></q:a><a xmlns=\"urn:d\"><p:a/></a>"
      "<p:a xmlns:p=\"urn:other\"><p:a/></p:a><p:a/></r>";
  const std::vector<std::string> want = {
      "<|r|r",         "<urn:p|a|p:a", "<urn:p|a|p:a",     "/urn:p|a|p:a",     "/urn:p|a|p:a",
      "<urn:q|a|q:a",  "<urn:p|b|p:b", "/urn:p|b|p:b",     "/urn:q|a|q:a",     "<urn:d|a|a",
      "<urn:p|a|p:a",  "/urn:p|a|p:a", "/urn:d|a|a",       "<urn:other|a|p:a", "<urn:other|a|p:a",
      "/urn:other|a|p:a", "/urn:other|a|p:a", "<urn:p|a|p:a", "/urn:p|a|p:a",   "/|r|r"};
  cc::xml::Reader r;
  Names text;
  r.parseText(doc, text);
  EXPECT_EQ(text.ev, want);
  const auto path = std::filesystem::temp_directory_path() / "cc-sax-names.xml";
  std::ofstream(path) << doc;
  Names file;
  r.parseFile(path.string(), file);
  EXPECT_EQ(file.ev, want);
  std::filesystem::remove(path);
}

// Names are split once and kept up to a bound; past it, and for the
// attributes (split again only when a place in the list changes name), the
// handler sees every name as it stands: more names than the bound, each
// twice, at alternating depths, with attributes that change names, prefix
// and namespace from one element to the next.
TEST(SaxReader, ManyNamesAndChangingAttributesKeepTheirParts) {
  std::string doc = "<r xmlns:p=\"urn:p\" xmlns:q=\"urn:q\">";
  std::vector<std::string> want = {"ns p=urn:p", "ns q=urn:q", "<|r|r"};
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 6000; ++i) {
      const std::string e = "e" + std::to_string(i), c = "c" + std::to_string(i % 5);
      const bool q = (i + round) % 3 == 0;
      const std::string pre = q ? "q" : "p", uri = q ? "urn:q" : "urn:p";
      doc += "<" + pre + ":" + e + (i % 2 ? " a=\"1\" p:b=\"2\"" : " q:b=\"3\"") + "><" + c + " " + pre +
             ":a=\"x\"/></" + pre + ":" + e + ">";
      want.push_back("<" + uri + "|" + e + "|" + pre + ":" + e +
                     (i % 2 ? " |a|a=1 urn:p|b|p:b=2" : " urn:q|b|q:b=3"));
      want.push_back("<|" + c + "|" + c + " " + uri + "|a|" + pre + ":a=x");
      want.push_back("/" + c);
      want.push_back("/" + pre + ":" + e);
    }
  doc += "</r>";
  want.push_back("/r");
  cc::xml::Reader r;
  Log log;
  r.parseText(doc, log);
  EXPECT_EQ(log.ev, want);
}

// Records whose fields come in the same order are named as the parser
// predicts from the record before; a field left out, one more, fields in
// another order, a prefix bound to another namespace, or a name of the
// same text in another namespace are each named as they stand.
TEST(SaxReader, RecordsOfAlikeAndChangingFieldsKeepTheirNames) {
  const struct {
    const char* name;
    std::vector<std::string> records;  // each record's fields, "prefix:local" or "local"
  } cases[] = {
      {"alike", {"p:a p:b p:c", "p:a p:b p:c", "p:a p:b p:c"}},
      {"left_out", {"p:a p:b p:c", "p:a p:c", "p:a p:b p:c", "p:b"}},
      {"one_more", {"p:a p:b", "p:a p:b p:c", "p:a p:b", "p:a p:b p:b p:b"}},
      {"reordered", {"p:a p:b p:c", "p:c p:b p:a", "p:b p:a p:c", "p:a p:b p:c"}},
      {"namespaces", {"p:a q:a a", "q:a p:a a", "a q:a p:a", "p:a q:a a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string doc = "<r xmlns:p=\"urn:p\" xmlns:q=\"urn:q\">";
    std::vector<std::string> want = {"ns p=urn:p", "ns q=urn:q", "<|r|r"};
    for (size_t k = 0; k < c.records.size(); ++k) {
      // Every other record binds p to another namespace of its own.
      const bool rebound = k % 2 == 1;
      doc += rebound ? "<rec xmlns:p=\"urn:other\">" : "<rec>";
      if (rebound) want.push_back("ns p=urn:other");
      want.push_back("<|rec|rec");
      size_t at = 0;
      const std::string& fields = c.records[k];
      while (at < fields.size()) {
        size_t end = fields.find(' ', at);
        if (end == std::string::npos) end = fields.size();
        const std::string q = fields.substr(at, end - at);
        at = end + 1;
        const size_t colon = q.find(':');
        const std::string prefix = colon == std::string::npos ? "" : q.substr(0, colon);
        const std::string local = colon == std::string::npos ? q : q.substr(colon + 1);
        const std::string uri = prefix == "p" ? (rebound ? "urn:other" : "urn:p") : prefix == "q" ? "urn:q" : "";
        doc += "<" + q + ">v</" + q + ">";
        want.push_back("<" + uri + "|" + local + "|" + q);
        want.push_back("'v");
        want.push_back("/" + q);
      }
      doc += "</rec>";
      want.push_back("/rec");
    }
    doc += "</r>";
    want.push_back("/r");
    cc::xml::Reader r;
    Log log;
    r.parseText(doc, log);
    EXPECT_EQ(log.ev, want);
  }
}

// Documents small and large (long names, many attributes, deep tags, long
// text), each also parsed inside the handler of another parse, give every
// name, value and text as written.
TEST(SaxReader, ParsesOfEverySizeAndParsesWithinParsesKeepTheirEvents) {
  struct Doc {
    std::string text;
    std::vector<std::string> want;
  };
  auto make = [](int elements, int nameLength, int attributes, int depth, size_t textBytes) {
    Doc d;
    d.text = "<r>";
    d.want.push_back("<|r|r");
    for (int i = 0; i < elements; ++i) {
      std::string name = "e" + std::to_string(i);
      name.resize(size_t(nameLength), char('a' + i % 26));
      std::string open = "<" + name, event = "<|" + name + "|" + name;
      for (int a = 0; a < attributes; ++a) {
        const std::string an = "a" + std::to_string(a), v = std::to_string(i * 1000 + a);
        open += " " + an + "=\"" + v + "\"";
        event += " |" + an + "|" + an + "=" + v;
      }
      d.text += open + ">";
      d.want.push_back(event);
      for (int k = 0; k < depth; ++k) {
        d.text += "<d>";
        d.want.push_back("<|d|d");
      }
      const std::string t(textBytes, char('A' + i % 26));
      d.text += t;
      if (!t.empty()) d.want.push_back("'" + t);
      for (int k = 0; k < depth; ++k) {
        d.text += "</d>";
        d.want.push_back("/d");
      }
      d.text += "</" + name + ">";
      d.want.push_back("/" + name);
    }
    d.text += "</r>";
    d.want.push_back("/r");
    return d;
  };
  const Doc docs[] = {
      make(1, 2, 0, 0, 1),           // a few hundred bytes of the parser's own
      make(40, 30, 3, 2, 20),        // near the piece's end
      make(300, 200, 1, 1, 10),      // names past it
      make(3, 5, 400, 0, 0),         // an attribute list growing past it
      make(2, 3, 0, 3000, 5),        // a tag stack past it
      make(2, 4, 1, 0, 200 * 1024),  // a buffer past it
      // Runs past the buffer a thread keeps for its next long run (each
      // long run after it starts from the one kept, longer than itself).
      make(2, 4, 0, 0, (size_t(2) << 20) + 100),
  };
  struct Nesting : Log {
    const Doc* inner = nullptr;
    std::vector<std::string> innerEvents;
    void startElement(const std::string& u, const std::string& l, const std::string& q,
                      const std::vector<cc::xml::Attribute>& a) override {
      Log::startElement(u, l, q, a);
      if (inner && innerEvents.empty()) {
        Log in;
        cc::xml::Reader().parseText(inner->text, in);
        innerEvents = in.ev;
      }
    }
  };
  cc::xml::Reader r;
  for (const Doc& outer : docs) {
    Log plain;
    r.parseText(outer.text, plain);
    EXPECT_EQ(plain.ev, outer.want);
    for (const Doc& inner : docs) {
      Nesting n;
      n.inner = &inner;
      r.parseBytes(outer.text, n);
      EXPECT_EQ(n.ev, outer.want);
      EXPECT_EQ(n.innerEvents, inner.want);
    }
  }
}

TEST(SaxReader, HandlerErrorsAndParseErrors) {
  struct Boom : cc::xml::Handler {
    void characters(const std::string&) override { throw std::logic_error("boom"); }
  } boom;
  cc::xml::Reader r;
  EXPECT_THROW(r.parseText("<a>x</a>", boom), std::logic_error);
  Log log;
  try {
    r.parseText("<a>\n\n<b>", log);
    FAIL();
  } catch (const cc::xml::ParseError& e) {
    EXPECT_EQ(e.line(), 3);
    EXPECT_STREQ(e.what(), "no element found");
  }
  EXPECT_THROW(r.parseFile("/no/such.xml", log), cc::xml::SourceError);
}

// A handler that stops the parse within an event gets no later event (nor
// endDocument) and the parse returns without an error, whatever follows
// in the document (more markup, a namespace the reader reads again in the
// parser's own mode, a fault), from every kind of source; the next parse
// with the same handler runs whole.
TEST(SaxReader, AHandlerStopsTheParseQuietly) {
  struct Stopper : cc::xml::Handler {
    std::string s;
    int stopAt = 0;  // the event (1: the first) after which to stop; 0 never
    int seen = 0;
    void event(const std::string& e) {
      s += e + "\n";
      if (++seen == stopAt) stopParse();
    }
    void startDocument() override { event("doc"); }
    void endDocument() override { event("end doc"); }
    void startElement(const std::string& u, const std::string& l, const std::string&,
                      const std::vector<cc::xml::Attribute>&) override {
      event("<" + u + "|" + l);
    }
    void endElement(const std::string&, const std::string& l, const std::string&) override { event("/" + l); }
    void characters(const std::string& t) override { event("'" + t); }
    void startPrefixMapping(const std::string& p, const std::string&) override { event("ns " + p); }
  };
  struct Case {
    const char* name;
    const char* doc;
    int stopAt;
    const char* events;
  };
  const Case cases[] = {
      {"at the root", "<a><b/>x</a>", 2, "doc\n<|a\n"},
      {"at the first document event", "<a><b/></a>", 1, "doc\n"},
      {"in text, a fault after", "<a>t<b></a>", 3, "doc\n<|a\n't\n"},
      {"at an end, unbound prefix after", "<a><b/><p:c/></a>", 4, "doc\n<|a\n<|b\n/b\n"},
      {"after a prefix, a doctype before", "<!DOCTYPE a><a xmlns:p=\"urn:p\"><p:b/></a>", 2, "doc\nns p\n"},
      {"past the unbound prefix (the namespace mode's error)", "<a><p:c/></a>", 3, "doc\n<|a\n"
                                                                                  "error\n"},
      {"never", "<a>t</a>", 0, "doc\n<|a\n't\n/a\nend doc\n"},
  };
  auto run = [](Stopper& h, const std::function<void()>& parse) {
    h.s.clear();
    h.seen = 0;
    try {
      parse();
    } catch (const cc::xml::ParseError&) {
      h.s += "error\n";
    }
    return h.s;
  };
  const auto file = std::filesystem::temp_directory_path() / ("cc-sax-stop-" + std::to_string(::getpid()) + ".xml");
  cc::xml::Reader r;
  for (const Case& c : cases) {
    const std::string doc = c.doc;
    Stopper h;
    h.stopAt = c.stopAt;
    EXPECT_EQ(run(h, [&] { r.parseText(doc, h); }), c.events) << c.name;
    const std::string_view all(doc), pieces[] = {all.substr(0, 3), all.substr(3)};
    EXPECT_EQ(run(h, [&] { r.parseBytes(pieces, h); }), c.events) << c.name << " (pieces)";
    std::ofstream(file, std::ios::binary) << doc;
    EXPECT_EQ(run(h, [&] { r.parseFile(file.string(), h); }), c.events) << c.name << " (file)";
    size_t at = 0, read = 0;
    EXPECT_EQ(run(h,
                  [&] {
                    r.parseStream(
                        [&](char* buffer, size_t size) {
                          const size_t n = std::min({size, size_t(2), doc.size() - at});
                          std::memcpy(buffer, doc.data() + at, n);
                          at += n;
                          read = std::max(read, at);
                          return int64_t(n);
                        },
                        "doc.xml", h, 0, [&] { at = 0; });
                  }),
              c.events)
        << c.name << " (stream)";
    // Stopped early in a stream of small pieces: the rest is not read.
    if (c.stopAt == 2 && std::string_view(c.name) == "at the root") EXPECT_LT(read, doc.size());
    // The same handler, told not to stop, reads the whole document.
    h.stopAt = 0;
    EXPECT_EQ(run(h, [&] { r.parseText("<z/>", h); }), "doc\n<|z\n/z\nend doc\n") << c.name;
  }
  std::filesystem::remove(file);
}

// Prefixes, their declarations and every namespace error: the events up
// to the error and the error with its line and column are the same read
// from a text, from bytes in pieces, from a file, and from a stream that
// can be brought back to its start or not (the reader resolves prefixes
// itself where it can, and reads a document again in the parser's
// namespace mode where that mode may answer otherwise).
TEST(SaxReader, NamespacesAndTheirErrorsAnswerAlikeEveryWay) {
  struct Events : cc::xml::Handler {
    std::string s;
    void startElement(const std::string& u, const std::string& l, const std::string& q,
                      const std::vector<cc::xml::Attribute>& a) override {
      s += "<" + u + "|" + l + "|" + q;
      for (const auto& x : a) s += " " + x.uri + "|" + x.localName + "|" + x.qName + "=" + x.value;
      s += "\n";
    }
    void endElement(const std::string& u, const std::string& l, const std::string& q) override {
      s += "/" + u + "|" + l + "|" + q + "\n";
    }
    void characters(const std::string& t) override { s += "'" + t + "\n"; }
    void startPrefixMapping(const std::string& p, const std::string& u) override { s += "ns " + p + "=" + u + "\n"; }
    void endPrefixMapping(const std::string& p) override { s += "end ns " + p + "\n"; }
    void processingInstruction(const std::string& t, const std::string& d) override { s += "?" + t + " " + d + "\n"; }
  };
  struct Case {
    const char* name;
    const char* doc;
    const char* events;  // then "ok" or the error with its line and column
  };
  const Case cases[] = {
      {"plain",
       "<a x=\"1\"><b/>t</a>",
       "<|a|a |x|x=1\n"
         "<|b|b\n"
         "/|b|b\n"
         "'t\n"
         "/|a|a\n"
         "ok\n"},
      {"prefixes and default",
       "<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\" p:x=\"1\" y=\"2\"><b q:z=\"3\" xmlns:q=\"urn:q\"/><p:c/></p:a>",
       "ns p=urn:p\n"
         "ns =urn:d\n"
         "<urn:p|a|p:a urn:p|x|p:x=1 |y|y=2\n"
         "ns q=urn:q\n"
         "<urn:d|b|b urn:q|z|q:z=3\n"
         "/urn:d|b|b\n"
         "end ns q\n"
         "<urn:p|c|p:c\n"
         "/urn:p|c|p:c\n"
         "/urn:p|a|p:a\n"
         "end ns \n"
         "end ns p\n"
         "ok\n"},
      {"rebound and undeclared default",
       "<a xmlns=\"urn:d\" xmlns:p=\"urn:p\"><p:b xmlns:p=\"urn:o\"><p:c/></p:b><d xmlns=\"\"><p:e/></d><f/></a>",
       "ns =urn:d\n"
         "ns p=urn:p\n"
         "<urn:d|a|a\n"
         "ns p=urn:o\n"
         "<urn:o|b|p:b\n"
         "<urn:o|c|p:c\n"
         "/urn:o|c|p:c\n"
         "/urn:o|b|p:b\n"
         "end ns p\n"
         "ns =\n"
         "<|d|d\n"
         "<urn:p|e|p:e\n"
         "/urn:p|e|p:e\n"
         "/|d|d\n"
         "end ns \n"
         "<urn:d|f|f\n"
         "/urn:d|f|f\n"
         "/urn:d|a|a\n"
         "end ns p\n"
         "end ns \n"
         "ok\n"},
      {"xml prefix",
       "<a xml:lang=\"en\"><xml:b/></a>",
       "<|a|a http://www.w3.org/XML/1998/namespace|lang|xml:lang=en\n"
         "<http://www.w3.org/XML/1998/namespace|b|xml:b\n"
         "/http://www.w3.org/XML/1998/namespace|b|xml:b\n"
         "/|a|a\n"
         "ok\n"},
      {"xml prefix declared as itself",
       "<a xmlns:xml=\"http://www.w3.org/XML/1998/namespace\" xml:lang=\"en\"/>",
       "ns xml=http://www.w3.org/XML/1998/namespace\n"
         "<|a|a http://www.w3.org/XML/1998/namespace|lang|xml:lang=en\n"
         "/|a|a\n"
         "end ns xml\n"
         "ok\n"},
      {"unbound element prefix",
       "<a>\n  text<p:b/></a>",
       "<|a|a\n"
         "error unbound prefix at 2:7\n"},
      {"unbound attribute prefix",
       "<a>\n <b p:x=\"1\"/></a>",
       "<|a|a\n"
         "error unbound prefix at 2:2\n"},
      {"unbound after a declaration",
       "<a>x<b xmlns:q=\"urn:q\" p:x=\"1\"/></a>",
       "<|a|a\n"
         "'x\n"
         "ns q=urn:q\n"
         "end ns q\n"
         "error unbound prefix at 1:5\n"},
      {"undeclaring a prefix",
       "<a xmlns:p=\"urn:p\">\n<b xmlns:p=\"\"/></a>",
       "ns p=urn:p\n"
         "<|a|a\n"
         "error must not undeclare prefix at 2:1\n"},
      {"xml prefix rebound",
       "<a xmlns:xml=\"urn:x\"/>",
       "error reserved prefix (xml) must not be undeclared or bound to another namespace name at 1:1\n"},
      {"xmlns prefix declared",
       "<a xmlns:xmlns=\"urn:x\"/>",
       "error reserved prefix (xmlns) must not be declared or undeclared at 1:1\n"},
      {"xml namespace to another prefix",
       "<a xmlns:p=\"http://www.w3.org/XML/1998/namespace\"/>",
       "error prefix must not be bound to one of the reserved namespace names at 1:1\n"},
      {"xmlns namespace bound",
       "<a xmlns:p=\"http://www.w3.org/2000/xmlns/\"/>",
       "error prefix must not be bound to one of the reserved namespace names at 1:1\n"},
      {"xmlns namespace as default",
       "<a xmlns=\"http://www.w3.org/2000/xmlns/\"/>",
       "error prefix must not be bound to one of the reserved namespace names at 1:1\n"},
      {"duplicate after expansion",
       "<a xmlns:p=\"urn:s\" xmlns:q=\"urn:s\">\n  <b p:x=\"1\" q:x=\"2\"/></a>",
       "ns p=urn:s\n"
         "ns q=urn:s\n"
         "<|a|a\n"
         "error duplicate attribute at 2:3\n"},
      {"same local, other namespaces",
       "<a xmlns:p=\"urn:s\" xmlns:q=\"urn:t\"><b p:x=\"1\" q:x=\"2\" x=\"3\"/></a>",
       "ns p=urn:s\n"
         "ns q=urn:t\n"
         "<|a|a\n"
         "<|b|b urn:s|x|p:x=1 urn:t|x|q:x=2 |x|x=3\n"
         "/|b|b\n"
         "/|a|a\n"
         "end ns q\n"
         "end ns p\n"
         "ok\n"},
      {"two colons in an element",
       "<a>t<p:b:c xmlns:p=\"urn:p\"/></a>",
       "<|a|a\n"
         "error not well-formed (invalid token) at 1:9\n"},
      {"two colons in an attribute",
       "<a xmlns:p=\"urn:p\">\n <b p:x:y=\"1\"/></a>",
       "ns p=urn:p\n"
         "<|a|a\n"
         "error not well-formed (invalid token) at 2:8\n"},
      {"colon first",
       "<a><:b/></a>",
       "<|a|a\n"
         "error not well-formed (invalid token) at 1:5\n"},
      {"colon last",
       "<a><b: /></a>",
       "<|a|a\n"
         "error not well-formed (invalid token) at 1:7\n"},
      {"digit after colon",
       "<a xmlns:p=\"urn:p\"><p:1b/></a>",
       "ns p=urn:p\n"
         "<|a|a\n"
         "error not well-formed (invalid token) at 1:23\n"},
      {"xmlns with a colon last",
       "<a xmlns:=\"urn:p\"/>",
       "error not well-formed (invalid token) at 1:10\n"},
      {"element named with xmlns prefix",
       "<a><xmlns:b/></a>",
       "<|a|a\n"
         "error unbound prefix at 1:4\n"},
      {"colon in a processing instruction",
       "<a>x<?p:q data?></a>",
       "<|a|a\n"
         "error not well-formed (invalid token) at 1:8\n"},
      {"processing instruction",
       "<a>x<?pq data?>y</a>",
       "<|a|a\n"
         "'x\n"
         "?pq data\n"
         "'y\n"
         "/|a|a\n"
         "ok\n"},
      {"entity with a colon",
       "<a>&p:q;</a>",
       "<|a|a\n"
         "error not well-formed (invalid token) at 1:6\n"},
      {"doctype",
       "<!DOCTYPE a [<!ATTLIST a xmlns:p CDATA \"urn:p\">]><a><p:b/></a>",
       "ns p=urn:p\n"
         "<|a|a\n"
         "<urn:p|b|p:b\n"
         "/urn:p|b|p:b\n"
         "/|a|a\n"
         "end ns p\n"
         "ok\n"},
      {"doctype with a colon",
       "<!DOCTYPE p:a:b><a/>",
       "error syntax error at 1:11\n"},
      {"mismatched end",
       "<p:a xmlns:p=\"urn:p\">x</p:b>",
       "ns p=urn:p\n"
         "<urn:p|a|p:a\n"
         "error mismatched tag at 1:25\n"},
      {"not well-formed later",
       "<a xmlns:p=\"urn:p\"><p:b>one</p:b>\n<c><</c></a>",
       "ns p=urn:p\n"
         "<|a|a\n"
         "<urn:p|b|p:b\n"
         "'one\n"
         "/urn:p|b|p:b\n"
         "'\n"
         "\n"
         "<|c|c\n"
         "error not well-formed (invalid token) at 2:5\n"},
      {"namespace in a later record",
       "<r xmlns:p=\"urn:p\"><p:a/><p:a/>\n<p:a xmlns:p=\"\"/></r>",
       "ns p=urn:p\n"
         "<|r|r\n"
         "<urn:p|a|p:a\n"
         "/urn:p|a|p:a\n"
         "<urn:p|a|p:a\n"
         "/urn:p|a|p:a\n"
         "error must not undeclare prefix at 2:1\n"},
      {"prefix out of scope",
       "<r><a xmlns:p=\"urn:p\"><p:b/></a>\n<p:b/></r>",
       "<|r|r\n"
         "ns p=urn:p\n"
         "<|a|a\n"
         "<urn:p|b|p:b\n"
         "/urn:p|b|p:b\n"
         "/|a|a\n"
         "end ns p\n"
         "error unbound prefix at 2:1\n"},
      {"default out of scope",
       "<r><a xmlns=\"urn:d\"><b/></a><b/></r>",
       "<|r|r\n"
         "ns =urn:d\n"
         "<urn:d|a|a\n"
         "<urn:d|b|b\n"
         "/urn:d|b|b\n"
         "/urn:d|a|a\n"
         "end ns \n"
         "<|b|b\n"
         "/|b|b\n"
         "/|r|r\n"
         "ok\n"},
      {"duplicate raw attribute",
       "<a x=\"1\" x=\"2\"/>",
       "error duplicate attribute at 1:10\n"},
      {"duplicate declaration",
       "<a xmlns:p=\"urn:p\" xmlns:p=\"urn:q\"/>",
       "ns p=urn:p\n"
         "end ns p\n"
         "error duplicate attribute at 1:20\n"},
      {"non-ASCII names",
       "<\xc3\xa9:a xmlns:\xc3\xa9=\"urn:e\" \xc3\xa9:\xc3\xa9=\"1\"><\xc3\xa9:\xc3\xa9/></\xc3\xa9:a>",
       "ns \xc3\xa9=urn:e\n"
         "<urn:e|a|\xc3\xa9:a urn:e|\xc3\xa9|\xc3\xa9:\xc3\xa9=1\n"
         "<urn:e|\xc3\xa9|\xc3\xa9:\xc3\xa9\n"
         "/urn:e|\xc3\xa9|\xc3\xa9:\xc3\xa9\n"
         "/urn:e|a|\xc3\xa9:a\n"
         "end ns \xc3\xa9\n"
         "ok\n"},
      {"unclosed",
       "<a xmlns:p=\"urn:p\"><p:b>",
       "ns p=urn:p\n"
         "<|a|a\n"
         "<urn:p|b|p:b\n"
         "error no element found at 1:25\n"},
  };
  auto run = [](const std::function<void(cc::xml::Handler&)>& parse) {
    Events e;
    try {
      parse(e);
      e.s += "ok\n";
    } catch (const cc::xml::ParseError& x) {
      e.s += "error " + std::string(x.what()) + " at " + std::to_string(x.line()) + ":" +
             std::to_string(x.column()) + "\n";
    } catch (const std::exception& x) {
      e.s += "failed: " + std::string(x.what()) + "\n";
    }
    return e.s;
  };
  // A reader told where to put its parse error returns with it there
  // instead: the same error, after the same events.
  std::optional<cc::xml::ParseError> kept;
  cc::xml::Reader quiet;
  quiet.setErrorOut(&kept);
  auto runQuiet = [&](const std::function<void(cc::xml::Handler&)>& parse) {
    kept.reset();
    Events e;
    try {
      parse(e);
    } catch (const std::exception& x) {
      return e.s + "raised: " + std::string(x.what()) + "\n";
    }
    if (!kept) return e.s + "ok\n";
    return e.s + "error " + std::string(kept->what()) + " at " + std::to_string(kept->line()) + ":" +
           std::to_string(kept->column()) + "\n";
  };
  const auto file = std::filesystem::temp_directory_path() / "cc-sax-namespaces.xml";
  const auto fifo = std::filesystem::temp_directory_path() / ("cc-sax-namespaces-" + std::to_string(::getpid()) + ".fifo");
  cc::xml::Reader r;
  for (const Case& c : cases) {
    const std::string doc = c.doc;
    EXPECT_EQ(run([&](cc::xml::Handler& h) { r.parseText(doc, h); }), c.events) << c.name;
    EXPECT_EQ(runQuiet([&](cc::xml::Handler& h) { quiet.parseText(doc, h); }), c.events) << c.name << " (kept)";
    {
      const std::string_view all(doc), pieces[] = {all.substr(0, doc.size() / 2), all.substr(doc.size() / 2)};
      EXPECT_EQ(runQuiet([&](cc::xml::Handler& h) { quiet.parseBytes(pieces, h); }), c.events)
          << c.name << " (kept, pieces)";
    }
    // In pieces cut inside the names.
    for (size_t cut : {size_t(1), size_t(5), doc.size() / 2}) {
      if (cut >= doc.size()) continue;
      const std::string_view all(doc), pieces[] = {all.substr(0, cut), all.substr(cut)};
      EXPECT_EQ(run([&](cc::xml::Handler& h) { r.parseBytes(pieces, h); }), c.events) << c.name << " cut " << cut;
    }
    std::ofstream(file, std::ios::binary) << doc;
    EXPECT_EQ(run([&](cc::xml::Handler& h) { r.parseFile(file.string(), h); }), c.events) << c.name;
    EXPECT_EQ(runQuiet([&](cc::xml::Handler& h) { quiet.parseFile(file.string(), h); }), c.events)
        << c.name << " (kept, file)";
    // A file that cannot be read again from its start (a pipe) reads the
    // same (the documents are far smaller than a pipe holds).
    std::filesystem::remove(fifo);
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << doc; });
    EXPECT_EQ(run([&](cc::xml::Handler& h) { r.parseFile(fifo.string(), h); }), c.events) << c.name << " (pipe)";
    writer.join();
    // A stream read in small pieces, with and without a way back.
    for (const bool rewindable : {true, false}) {
      size_t at = 0;
      const auto read = [&](char* buffer, size_t size) {
        const size_t n = std::min({size, size_t(3), doc.size() - at});
        std::memcpy(buffer, doc.data() + at, n);
        at += n;
        return int64_t(n);
      };
      const std::function<void()> rewind = [&] { at = 0; };
      EXPECT_EQ(run([&](cc::xml::Handler& h) {
                  r.parseStream(read, "doc.xml", h, 0, rewindable ? rewind : std::function<void()>());
                }),
                c.events)
          << c.name << (rewindable ? " (stream)" : " (stream, no way back)");
    }
  }
  std::filesystem::remove(file);
  std::filesystem::remove(fifo);
}

// Entities that make about twice the expansion bound out of a document of
// about 1 KB are refused; the same entities used to make a text of ten
// times the document are read.
TEST(SaxReader, EntityExpansionIsBoundedEarly) {
  std::string dtd = "<!DOCTYPE a [\n<!ENTITY a0 \"" + std::string(1000, 'x') + "\">\n";
  for (int i = 1; i <= 3; ++i) {
    std::string refs;
    for (int k = 0; k < 10; ++k) refs += "&a" + std::to_string(i - 1) + ";";
    dtd += "<!ENTITY a" + std::to_string(i) + " \"" + refs + "\">\n";
  }
  dtd += "]>";
  const uint64_t made = 2 * 1000 * 1000;  // &a3; twice
  ASSERT_GT(made, cc::limits::XmlEntityExpansionBytes);
  ASSERT_LT(made, uint64_t(8) << 20);  // below the parser's own default
  struct Text : cc::xml::Handler {
    size_t bytes = 0;
    void characters(const std::string& t) override { bytes += t.size(); }
  };
  cc::xml::Reader r;
  Text bomb;
  EXPECT_THROW(r.parseText(dtd + "<a>&a3;&a3;</a>", bomb), cc::xml::ParseError);
  Text fine;
  r.parseText(dtd + "<a>&a1;</a>", fine);
  EXPECT_EQ(fine.bytes, 10000u);
}

TEST(Http, RefusesOtherSchemesAndUnreachableHosts) {
  std::string body;
  cc::http::Options o;
  o.timeoutSeconds = 2;
  o.connectTimeoutSeconds = 2;
  auto r = cc::http::GetText("file:///etc/hostname", body, o);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(body.empty());
  r = cc::http::GetText("http://127.0.0.1:1/x", body, o);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
}

}  // namespace
