#!/usr/bin/python3
"""A small map service for the WMS layer's tests, on the loopback interface.

Usage: wms_server.py LOGFILE [PICTURES]
Binds 127.0.0.1 on a free port, prints the port on one line of stdout and
serves until killed. Every request is written to LOGFILE as one line:
"<path>?<query>\t<User-Agent>".

The first part of the path chooses the service's behaviour; every service
answers GetCapabilities with the same document (except where named):
  /wms        GetMap: a PNG of the requested WIDTH x HEIGHT
  /big        GetMap: a PNG twice the requested size
  /exception  GetMap: a service exception report (with status 200)
  /html       GetMap: an HTML page with status 200
  /silent     GetMap: never answers
  /empty      GetMap: an empty body with status 200
  /jpeg       GetMap: PICTURES/rgb.jpg (37 x 23) whatever the size asked
  /gif        GetMap: PICTURES/pal8.gif (37 x 23) whatever the size asked
  /hugegif    GetMap: a GIF of about 60 KB whose header claims 12000 x 12000
  /laughs     GetCapabilities: nested entities that expand a billion-fold
  /external   GetCapabilities: an external entity naming /secret here
  /refused    GetCapabilities: a service exception report
  /moved      every request: 302 to the same request under /wms, same host
  /offsite    every request: 302 to the same request under /wms on
              "localhost" (the same machine under another host name)
  /secure     every request: 302 to https:// on this host and port
  /loop       every request: 302 to /loop again, without end
  /hops N     /hopsN redirects to /hops(N-1), /hops0 to /wms
  /mapoff     GetMap: 302 to the same request under /wms on "localhost"
"""
import os
import struct
import sys
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

CAPABILITIES = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE WMT_MS_Capabilities [
<!ELEMENT WMT_MS_Capabilities ANY>
]>
<WMT_MS_Capabilities version="1.1.0">
  <Service><Name>OGC:WMS</Name><Title>Test service</Title>
    <OnlineResource href="http://127.0.0.2:1/elsewhere"/></Service>
  <Capability>
    <Request><GetMap><Format>image/png</Format>
      <DCPType><HTTP><Get><OnlineResource href="http://127.0.0.2:1/elsewhere?"/></Get></HTTP></DCPType>
    </GetMap></Request>
    <Layer>
      <Title>  Test   map </Title>
      <SRS>EPSG:4326</SRS>
      <LatLonBoundingBox minx="-10" miny="-20" maxx="30" maxy="40"/>
      <BoundingBox SRS="EPSG:32633" minx="0" miny="0" maxx="1000" maxy="1000"/>
      <BoundingBox SRS="EPSG:4326" minx="0" miny="0" maxx="2000" maxy="1500"/>
      <Layer><Name>roads</Name><BoundingBox SRS="EPSG:4326" minx="5" miny="5" maxx="6" maxy="6"/></Layer>
      <Layer><Name>water_ways</Name></Layer>
      <Layer><Name>old town</Name></Layer>
    </Layer>
  </Capability>
</WMT_MS_Capabilities>
"""

LAUGHS = """<?xml version="1.0"?>
<!DOCTYPE WMT_MS_Capabilities [
<!ENTITY a "aaaaaaaaaa">
<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
<!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
<!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">
<!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">
<!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;">
<!ENTITY h "&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;">
<!ENTITY i "&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;">
]>
<WMT_MS_Capabilities><Capability><Layer><Layer><Name>&i;</Name></Layer></Layer></Capability></WMT_MS_Capabilities>
"""

EXTERNAL = """<?xml version="1.0"?>
<!DOCTYPE WMT_MS_Capabilities [
<!ENTITY secret SYSTEM "http://127.0.0.1:{port}/secret">
]>
<WMT_MS_Capabilities><Capability><Layer>
<BoundingBox SRS="EPSG:4326" minx="0" miny="0" maxx="10" maxy="10"/>
<Layer><Name>x&secret;</Name></Layer></Layer></Capability></WMT_MS_Capabilities>
"""

EXCEPTION = """<?xml version="1.0" encoding="UTF-8"?>
<ServiceExceptionReport version="1.1.0">
  <ServiceException code="LayerNotDefined">
    Layer not defined
  </ServiceException>
</ServiceExceptionReport>
"""

HTML = """<html><head><title>Proxy</title></head>
<body><p>Please log in<br></p></body></html>
"""


def png(width, height):
    """A grey-blue RGB picture of the given size."""
    row = b"\x00" + b"\x20\x40\xc0" * width
    raw = zlib.compress(row * height)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", raw) + chunk(b"IEND", b"")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        pass

    def send(self, status, kind, body):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write("%s\t%s\n" % (self.path, self.headers.get("User-Agent", "")))
        parts = urlsplit(self.path)
        service = parts.path.strip("/").split("/")[0]
        query = {k.lower(): v[0] for k, v in parse_qs(parts.query, keep_blank_values=True).items()}
        request = query.get("request", "").lower()
        rest = parts.path[len(service) + 1:] + ("?" + parts.query if parts.query else "")
        port = self.server.server_port
        moved = {
            "moved": "http://127.0.0.1:%d/wms%s" % (port, rest),
            "offsite": "http://localhost:%d/wms%s" % (port, rest),
            "secure": "https://127.0.0.1:%d/wms%s" % (port, rest),
            "loop": "/loop%s" % rest,
        }
        if service == "mapoff" and request == "getmap":
            moved[service] = "http://localhost:%d/wms%s" % (port, rest)
        if service.startswith("hops") and service[4:].isdigit():
            n = int(service[4:])
            moved[service] = ("/hops%d%s" % (n - 1, rest)) if n > 0 else ("/wms%s" % rest)
        if service in moved:
            self.send_response(302)
            self.send_header("Location", moved[service])
            self.send_header("Content-Length", "5")
            self.end_headers()
            self.wfile.write(b"moved")
            return None
        if request == "getcapabilities":
            if service == "laughs":
                return self.send(200, "text/xml", LAUGHS)
            if service == "external":
                return self.send(200, "text/xml", EXTERNAL.format(port=self.server.server_port))
            if service == "refused":
                return self.send(200, "application/vnd.ogc.se_xml", EXCEPTION)
            return self.send(200, "text/xml", CAPABILITIES)
        if request == "getmap":
            w = int(query.get("width", "0") or 0)
            h = int(query.get("height", "0") or 0)
            if service == "exception":
                return self.send(200, "application/vnd.ogc.se_xml", EXCEPTION)
            if service == "html":
                return self.send(200, "image/png", HTML)
            if service in ("jpeg", "gif"):
                name = "rgb.jpg" if service == "jpeg" else "pal8.gif"
                with open(os.path.join(self.server.pictures, name), "rb") as f:
                    return self.send(200, "image/" + service, f.read())
            if service == "hugegif":
                return self.send(200, "image/gif", huge_gif())
            if service == "empty":
                return self.send(200, "image/png", b"")
            if service == "silent":
                time.sleep(3600)
                return None
            if service == "big":
                return self.send(200, "image/png", png(w * 2, h * 2))
            return self.send(200, "image/png", png(w, h))
        return self.send(404, "text/plain", "not here")


def huge_gif():
    """A GIF whose header claims 12000 x 12000 pixels, with 60 KB of data."""
    side = struct.pack("<HH", 12000, 12000)
    out = bytearray(b"GIF89a" + side + bytes([0xF7, 0, 0]) + bytes(768))
    out += b"," + struct.pack("<HH", 0, 0) + side + bytes([0, 8])
    seed = 1
    for _ in range(240):
        block = bytearray()
        for _ in range(255):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            block.append(seed >> 16 & 0xFF)
        out += bytes([255]) + block
    return bytes(out + b"\x00;")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.log_path = sys.argv[1]
    server.pictures = sys.argv[2] if len(sys.argv) > 2 else "."
    print(server.server_port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
