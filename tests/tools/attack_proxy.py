#!/usr/bin/env python3
"""A man in the middle between vorn-update and vorn-server, on loopback.

Usage: attack_proxy.py UPSTREAM_URL MODE_FILE

Prints its own base URL (the upstream's path on the proxy's port) and
forwards every request to the upstream server, except as the first line of
MODE_FILE (read at each request) says:

  pass          forward everything unchanged
  swap          the package's first file gets other bytes of the same
                length, the archive rebuilt so that its CRC-32 matches
  evil          the package gets an extra entry evil.dll
  nosig         the release's signature answers 404
  release:DIR   the release's manifest and signature come from DIR
"""
import http.client
import http.server
import io
import os
import sys
import urllib.parse
import zipfile

upstream = urllib.parse.urlsplit(sys.argv[1])
mode_file = sys.argv[2]
MANIFEST = "manifest.json"
SIGNATURE = "manifest.json.minisig"


def mode():
    try:
        with open(mode_file, encoding="utf-8") as f:
            return f.readline().strip()
    except OSError:
        return "pass"


def rebuild(body, how):
    src = zipfile.ZipFile(io.BytesIO(body))
    out = io.BytesIO()
    swapped = False
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            data = src.read(info)
            if how == "swap" and not swapped and not info.is_dir():
                data = bytes(b ^ 0x55 for b in data) if data else b"!"
                swapped = True
            copy = zipfile.ZipInfo(info.filename, info.date_time)
            copy.external_attr = info.external_attr
            copy.create_system = info.create_system
            copy.compress_type = zipfile.ZIP_DEFLATED
            dst.writestr(copy, data)  # the CRC-32 is computed afresh
        if how == "evil":
            dst.writestr("evil.dll", b"MZ this is not the operator's file")
    return out.getvalue()


class Proxy(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, ctype="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self, method):
        m = mode()
        name = self.path.rsplit("/", 1)[-1]
        if m.startswith("release:") and name in (MANIFEST, SIGNATURE):
            path = os.path.join(m[len("release:"):], name)
            if not os.path.exists(path):
                return self.answer(404, b"not found\n", "text/plain")
            with open(path, "rb") as f:
                return self.answer(200, f.read())
        if m == "nosig" and name == SIGNATURE:
            return self.answer(404, b"not found\n", "text/plain")
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        conn = http.client.HTTPConnection(upstream.hostname, upstream.port, timeout=60)
        headers = {k: v for k, v in self.headers.items()
                   if k.lower() in ("content-type", "accept", "user-agent")}
        conn.request(method, self.path, body=body, headers=headers)
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        if name == "zip" and method == "POST" and resp.status == 200 and m in ("swap", "evil"):
            data = rebuild(data, m)
        self.answer(resp.status, data, resp.getheader("Content-Type") or "application/octet-stream")

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Proxy)
server.daemon_threads = True
print("http://127.0.0.1:%d%s" % (server.server_address[1], upstream.path.rstrip("/")), flush=True)
server.serve_forever()
