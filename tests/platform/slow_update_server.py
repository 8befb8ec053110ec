#!/usr/bin/env python3
"""An update server that holds each step until the test lets it go, so a
test can look at the launcher in every state of a run.

usage: slow_update_server.py CONTROL_DIR
Prints its base URL (http://127.0.0.1:PORT/download) on the first line.

The first run goes: /version waits for CONTROL_DIR/version, /check waits for
CONTROL_DIR/check, /zip then sends a package announced as 999.9 MB at about
1 MB/s until CONTROL_DIR/cut appears and then drops the connection, so the run
ends in the error state. Every later run is answered at once with a small,
valid package, so it ends ready.
"""
import http.server
import io
import json
import os
import sys
import threading
import time
import zipfile
import zlib

control = sys.argv[1]
PAYLOAD = bytes(range(256)) * 256  # 64 KiB
NAME = "data/patch.bin"
BIG = 1048471142  # shows as "999.9 MB"
state = {"runs": 0}
lock = threading.Lock()


def wait_for(name, limit=600):
    deadline = time.time() + limit
    while not os.path.exists(os.path.join(control, name)) and time.time() < deadline:
        time.sleep(0.05)


def package():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        z.writestr(NAME, PAYLOAD)
    return buf.getvalue()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, code, body, ctype="application/json"):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def first_run(self):
        with lock:
            return state["runs"] <= 1

    def do_GET(self):
        if self.path.startswith("/download/version/"):
            with lock:
                state["runs"] += 1
            if self.first_run():
                wait_for("version")
            self.answer(200, b"ok", "text/plain")
        elif self.path == "/download/check":
            if self.first_run():
                wait_for("check")
            entry = {"name": NAME, "size": len(PAYLOAD), "hash": zlib.crc32(PAYLOAD), "repeat": "yes"}
            self.answer(200, json.dumps([[entry]]).encode())
        else:
            self.answer(404, b"not found", "text/plain")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        if self.path != "/download/zip":
            self.answer(404, b"not found", "text/plain")
            return
        if not self.first_run():
            self.answer(200, package(), "application/zip")
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/zip")
        self.send_header("Content-Length", str(BIG))
        self.send_header("X-Total-Size", str(BIG))
        self.end_headers()
        chunk = b"\0" * 65536
        try:
            while not os.path.exists(os.path.join(control, "cut")):
                self.wfile.write(chunk)
                self.wfile.flush()
                time.sleep(0.0625)  # about 1 MB/s
        except OSError:
            pass
        self.close_connection = True


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("http://127.0.0.1:%d/download" % server.server_address[1], flush=True)
server.serve_forever()
