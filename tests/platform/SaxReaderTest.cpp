// The expat adapter on its own: joined text, names, encodings, no outside
// reads, handler errors; and the HTTP getter's bounds.
#include "platform/SaxReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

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
