#!/usr/bin/env python3
"""A loopback HTTP proxy in front of vorn-server for publish_test.sh: one
listening port per mode, each port meant for one vorn-update client.

Usage: publish_proxy.py UPSTREAM_PORT WORK_DIR MODE...

MODE is one of
  pass   forwards everything as it comes
  hold   lets the first package request through, then holds every later one
         until WORK_DIR/switched exists (the client's file list was answered
         before the switch, its later groups are asked for after it)
  slow   sends the third package response's first 64 KiB, then trickles it
         (the server keeps sending it) until WORK_DIR/switched exists
Prints the ports, one line each, in the order of the modes. While it holds or
trickles a request it writes WORK_DIR/held.N or WORK_DIR/trickle.N (N: the
mode's place), so that the test knows when to publish. Every request is
logged to standard error.
"""
import http.client
import http.server
import os
import socket
import sys
import threading
import time

HOP = {"connection", "keep-alive", "transfer-encoding", "te", "trailer", "upgrade",
       "proxy-connection"}
WAIT = 90  # seconds a held request waits for the switch at most


def main():
    upstream = int(sys.argv[1])
    work = sys.argv[2]
    modes = sys.argv[3:]
    marker = os.path.join(work, "switched")

    def switched():
        return os.path.exists(marker)

    def wait_switch():
        end = time.monotonic() + WAIT
        while not switched() and time.monotonic() < end:
            time.sleep(0.05)

    def make_handler(place, mode):
        zips = [0]
        lock = threading.Lock()

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, fmt, *args):
                pass

            def note(self, text):
                sys.stderr.write("%.3f proxy %d (%s) %s %s\n" %
                                 (time.time(), place, mode, self.path, text))
                sys.stderr.flush()

            def forward(self, body, nth):
                up = http.client.HTTPConnection("127.0.0.1", upstream, timeout=120)
                # A small receive buffer: while a package trickles, the server
                # is still reading its files, not done with a full socket.
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32768)
                s.settimeout(120)
                s.connect(("127.0.0.1", upstream))
                up.sock = s
                headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP
                           and k.lower() != "expect"}
                up.request(self.command, self.path, body=body, headers=headers)
                resp = up.getresponse()
                length = resp.getheader("Content-Length")
                if length is None:
                    data = resp.read()
                    length = str(len(data))
                else:
                    data = None
                self.send_response_only(resp.status, resp.reason)
                for k, v in resp.getheaders():
                    if k.lower() not in HOP and k.lower() != "content-length":
                        self.send_header(k, v)
                self.send_header("Content-Length", length)
                self.end_headers()
                sent = 0
                if data is not None:
                    self.wfile.write(data)
                    sent = len(data)
                else:
                    want = int(length)
                    trickle = mode == "slow" and nth == 2
                    while sent < want:
                        if trickle and sent >= 65536 and not switched():
                            open(os.path.join(work, "trickle.%d" % place), "w").close()
                            step, pause = 4096, 0.25  # 16 KB/s: above the server's minimum rate
                        else:
                            step, pause = 65536, 0
                        chunk = resp.read(min(step, want - sent))
                        if not chunk:
                            break  # the server ended the response early: so do we
                        self.wfile.write(chunk)
                        sent += len(chunk)
                        if pause:
                            self.wfile.flush()
                            time.sleep(pause)
                    if sent < want:
                        self.close_connection = True
                self.wfile.flush()
                up.close()
                self.note("%d %d bytes" % (resp.status, sent))

            def do_GET(self):
                self.forward(None, -1)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with lock:
                    nth = zips[0]
                    zips[0] += 1
                if mode == "hold" and nth >= 1 and not switched():
                    open(os.path.join(work, "held.%d" % place), "w").close()
                    self.note("held")
                    wait_switch()
                    self.note("released")
                self.forward(body, nth)

        return Handler

    servers = []
    for place, mode in enumerate(modes):
        if mode not in ("pass", "hold", "slow"):
            sys.exit("unknown mode " + mode)
        s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(place, mode))
        s.daemon_threads = True
        servers.append(s)
        print(s.server_address[1], flush=True)
    for s in servers[1:]:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    servers[0].serve_forever()


if __name__ == "__main__":
    main()
