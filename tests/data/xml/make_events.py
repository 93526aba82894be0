#!/usr/bin/python3
"""Writes the XML test documents of this folder and, for each, the events
Python's xml.sax reports (namespaces on, character data joined; xml.sax gives
no qualified name of an element, written "-", which the test skips), one event per line, into <name>.events. The C++ reader test
compares its own events with these files.

Run from anywhere: /usr/bin/python3 tests/data/xml/make_events.py
"""
import io
import os
import xml.sax
import xml.sax.handler

HERE = os.path.dirname(os.path.abspath(__file__))

DOCS = {
    "simple.xml": b'<?xml version="1.0" encoding="UTF-8"?>\n'
                  b'<gpx version="1.1" creator="t">\n  <wpt lat="1.5" lon="-2">\n'
                  b'    <name>Caf\xc3\xa9 &amp; bar</name>\n    <ele>12.5</ele>\n  </wpt>\n'
                  b'  <empty/>\n</gpx>\n',
    "namespaces.xml": b'<?xml version="1.0"?>\n'
                      b'<kml xmlns="http://www.opengis.net/kml/2.2" xmlns:gx="urn:gx" '
                      b'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
                      b'xsi:schemaLocation="urn:a b">\n'
                      b'<Document><gx:Track gx:id="7" plain="p"><when>2020</when></gx:Track>'
                      b'<inner xmlns="urn:other" xmlns:gx="urn:gx2"><gx:x/></inner></Document>\n</kml>\n',
    "entities.xml": b'<?xml version="1.0" encoding="UTF-8"?>\n'
                    b'<!DOCTYPE doc [\n<!ENTITY who "the &quot;world&quot;">\n]>\n'
                    b'<?pi-before some data?>\n'
                    b'<doc a="x &amp; y" b=\'&#x41;&lt;\'>Hello &who;!<!-- comment -->'
                    b'<![CDATA[ <raw> & ]]>&#233;&#x10348;\r\nline2\rline3<?inside d?></doc>\n',
    "cp1252.xml": b'<?xml version="1.0" encoding="windows-1252"?>\n'
                  b'<t n="\x80 \xe9">\x93quoted\x94 \xfc \x9c</t>\n',
    "latin2.xml": b'<?xml version="1.0" encoding="ISO-8859-2"?>\n<t>\xb1\xe6\xea\xb3\xf1\xf3\xb6\xbc\xbf</t>\n',
    "utf16.xml": '<?xml version="1.0" encoding="UTF-16"?>\n<t a="\u00e9">\u017c\u00f3\u0142w \U0001F600</t>\n'.encode("utf-16"),
    "long_text.xml": b'<t>' + b''.join(b'line %06d &amp; more text\n' % i for i in range(3000)) + b'</t>',
    "external.xml": b'<?xml version="1.0"?>\n<!DOCTYPE d SYSTEM "file:///etc/passwd" [\n'
                    b'<!ENTITY ext SYSTEM "file:///etc/hostname">\n]>\n<d>a&ext;b</d>\n',
    # Malformed documents: the line of the error and the parser's message.
    "unclosed.xml": b'<a>\n<b>\ntext\n</b>\n',
    "mismatched.xml": b'<a>\n<b></c>\n</a>\n',
    "bad_utf8.xml": b'<?xml version="1.0" encoding="UTF-8"?>\n<a>\n\xc3\x28</a>\n',
    "unknown_encoding.xml": b'<?xml version="1.0" encoding="x-no-such"?>\n<a/>\n',
    "two_roots.xml": b'<a/>\n<b/>\n',
    "undefined_entity.xml": b'<a>&nope;</a>\n',
    "billion_laughs.xml": b'<?xml version="1.0"?>\n<!DOCTYPE lolz [\n<!ENTITY lol "lol">\n'
                          + b''.join(b'<!ENTITY lol%d "%s">\n' % (i, (b'&lol%d;' % (i - 1) if i > 1 else b'&lol;') * 10)
                                     for i in range(1, 10))
                          + b']>\n<lolz>&lol9;</lolz>\n',
}


def esc(s, none=""):
    if s is None:
        return none
    return s.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t")


class Recorder(xml.sax.handler.ContentHandler):
    def __init__(self):
        super().__init__()
        self.lines = []
        self.text = None

    def flush(self):
        if self.text is not None:
            self.lines.append("characters\t" + esc(self.text))
            self.text = None

    def startDocument(self):
        self.lines.append("startDocument")

    def endDocument(self):
        self.flush()
        self.lines.append("endDocument")

    def startPrefixMapping(self, prefix, uri):
        self.flush()
        self.lines.append("startPrefixMapping\t%s\t%s" % (esc(prefix), esc(uri)))

    def endPrefixMapping(self, prefix):
        self.flush()
        self.lines.append("endPrefixMapping\t%s" % esc(prefix))

    def startElementNS(self, name, qname, attrs):
        self.flush()
        line = "startElement\t%s\t%s\t%s" % (esc(name[0]), esc(name[1]), esc(qname, "-"))
        for (uri, local) in attrs.getNames():
            line += "\t%s|%s|%s=%s" % (esc(uri), esc(local), esc(attrs.getQNameByName((uri, local))),
                                       esc(attrs.getValue((uri, local))))
        self.lines.append(line)

    def endElementNS(self, name, qname):
        self.flush()
        self.lines.append("endElement\t%s\t%s\t%s" % (esc(name[0]), esc(name[1]), esc(qname, "-")))

    def characters(self, content):
        self.text = (self.text or "") + content

    def processingInstruction(self, target, data):
        self.flush()
        self.lines.append("processingInstruction\t%s\t%s" % (esc(target), esc(data)))


def events(data):
    parser = xml.sax.make_parser()
    parser.setFeature(xml.sax.handler.feature_namespaces, True)
    parser.setFeature(xml.sax.handler.feature_external_ges, False)
    parser.setFeature(xml.sax.handler.feature_external_pes, False)
    rec = Recorder()
    parser.setContentHandler(rec)
    src = xml.sax.xmlreader.InputSource()
    src.setByteStream(io.BytesIO(data))
    try:
        parser.parse(src)
    except xml.sax.SAXParseException as e:
        rec.flush()
        rec.lines.append("error\t%d\t%s" % (e.getLineNumber(), e.getMessage()))
    except LookupError:
        # An encoding Python does not know: no line, no parser message.
        rec.flush()
        rec.lines.append("error\t-\t-")
    # Character data handed over before an error depends on where the
    # parser cut its pieces; it is not kept (the test drops it too).
    if len(rec.lines) >= 2 and rec.lines[-1].startswith("error") and rec.lines[-2].startswith("characters"):
        del rec.lines[-2]
    return rec.lines


def main():
    for name, data in sorted(DOCS.items()):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
        with open(os.path.join(HERE, name[:-4] + ".events"), "w", encoding="utf-8", newline="\n") as f:
            f.write("\n".join(events(data)) + "\n")


if __name__ == "__main__":
    main()
