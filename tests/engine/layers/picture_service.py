#!/usr/bin/python3
"""A map service for the layer promises' tests, on the loopback interface.

Usage: picture_service.py PICTURE
Binds 127.0.0.1 on a free port, prints the port on one line of stdout and
serves until killed. GetCapabilities describes one layer over (0, 0) -
(40, 10); GetMap answers with PICTURE scaled to the requested WIDTH x
HEIGHT (nearest pixel, GDAL's PNG writer: a palette keeps its transparent
entries, an alpha band stays one).
"""
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from osgeo import gdal

gdal.UseExceptions()

CAPABILITIES = """<?xml version="1.0" encoding="UTF-8"?>
<WMT_MS_Capabilities version="1.1.0">
  <Service><Name>OGC:WMS</Name><Title>Promises</Title></Service>
  <Capability>
    <Request><GetMap><Format>image/png</Format></GetMap></Request>
    <Layer>
      <Title>picture</Title>
      <SRS>EPSG:4326</SRS>
      <LatLonBoundingBox minx="0" miny="0" maxx="40" maxy="10"/>
      <BoundingBox SRS="EPSG:4326" minx="0" miny="0" maxx="40" maxy="10"/>
      <Layer><Name>picture</Name></Layer>
    </Layer>
  </Capability>
</WMT_MS_Capabilities>
"""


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
        parts = urlsplit(self.path)
        query = {k.lower(): v[0] for k, v in parse_qs(parts.query, keep_blank_values=True).items()}
        request = query.get("request", "").lower()
        if request == "getcapabilities":
            return self.send(200, "text/xml", CAPABILITIES)
        if request == "getmap":
            w = max(1, int(query.get("width", "1") or 1))
            h = max(1, int(query.get("height", "1") or 1))
            name = "/vsimem/answer_%d.png" % threading.get_ident()
            gdal.Translate(name, self.server.picture, format="PNG", width=w, height=h, resampleAlg="near")
            f = gdal.VSIFOpenL(name, "rb")
            gdal.VSIFSeekL(f, 0, 2)
            size = gdal.VSIFTellL(f)
            gdal.VSIFSeekL(f, 0, 0)
            body = gdal.VSIFReadL(1, size, f)
            gdal.VSIFCloseL(f)
            gdal.Unlink(name)
            return self.send(200, "image/png", body)
        return self.send(404, "text/plain", "not here")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.picture = sys.argv[1]
    print(server.server_port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
