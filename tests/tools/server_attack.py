#!/usr/bin/env python3
"""Hostile clients against vorn-server on loopback, bounded in time and count.

While each attack runs, a normal client on 127.0.0.1 asks for /check every
20 ms; the script prints that client's latency (median, 99th percentile,
worst) per attack and checks the server's answers and memory afterwards.
Before the attacks, 500 connections opened at once must each connect in
under half a second (a shallow listen queue costs a one-second SYN retry).
Attackers come from other loopback addresses (127.0.0.2 and up), as they
would from other machines.

Usage: server_attack.py VORN_SERVER MAKE_SAMPLE_GAME [--strict] [--seconds=N]
  --strict     fail when a 99th percentile reaches 100 ms (for quiet machines;
               CI, maybe with sanitizers, checks answers and a bound of 2 s)
  --max-mib=N  fail when the server's peak memory passes N MiB (default 64,
               meant for a Release build; 0 skips it, for sanitizer builds)
Exit status 0 when every check passed.
"""
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

server_bin, make_game = sys.argv[1], sys.argv[2]
strict = "--strict" in sys.argv
seconds = 8.0
max_mib = 64
for a in sys.argv[3:]:
    if a.startswith("--seconds="):
        seconds = float(a.split("=", 1)[1])
    if a.startswith("--max-mib="):
        max_mib = int(a.split("=", 1)[1])
bound_ms = 100.0 if strict else 2000.0
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


def connect(port, source):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.settimeout(5)
    s.connect(("127.0.0.1", port))
    return s


def attacker_address(i, per_address=8):
    # Spread over addresses so the per-address limit alone does not decide.
    return "127.0.%d.%d" % (1 + (i // per_address) // 250, 2 + (i // per_address) % 250)


class Prober(threading.Thread):
    """The normal player: GET /check on a fresh connection every 20 ms."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port, self.stop, self.times, self.errors = port, False, [], 0

    def run(self):
        req = b"GET /download/check HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"
        while not self.stop:
            t0 = time.monotonic()
            try:
                s = connect(self.port, "127.0.0.1")
                s.sendall(req)
                data = b""
                while True:
                    d = s.recv(65536)
                    if not d:
                        break
                    data += d
                s.close()
                if not data.startswith(b"HTTP/1.1 200"):
                    self.errors += 1
                else:
                    self.times.append((time.monotonic() - t0) * 1000)
            except OSError:
                self.errors += 1
                self.times.append((time.monotonic() - t0) * 1000)
            time.sleep(0.02)


def during(name, port, attack, pid):
    prober = Prober(port)
    stop = threading.Event()
    threads = attack(stop)
    time.sleep(0.5)  # let the attack take hold
    prober.start()
    time.sleep(seconds)
    prober.stop = True
    prober.join()
    stop.set()
    for t in threads:
        t.join(timeout=10)
    t = sorted(prober.times) or [float("inf")]
    p99 = t[min(len(t) - 1, int(len(t) * 0.99))]
    rss = rss_mib(pid)
    print("%-44s /check n=%4d median %6.1f ms  p99 %6.1f ms  max %7.1f ms  errors %d  server RSS %.0f MiB"
          " (peak so far %.0f)" % (name, len(prober.times), statistics.median(t), p99, t[-1], prober.errors,
                                   rss, hwm_mib(pid)), flush=True)
    if p99 >= bound_ms or prober.errors:
        fail("%s: p99 %.1f ms, %d errors" % (name, p99, prober.errors))


def rss_mib(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS"):
            return int(line.split()[1]) / 1024
    return 0


def hwm_mib(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmHWM"):
            return int(line.split()[1]) / 1024
    return 0


def idle(port, n):
    def go(stop):
        socks = []
        for i in range(n):
            try:
                socks.append(connect(port, attacker_address(i)))
            except OSError:
                pass
        def hold():
            stop.wait()
            for s in socks:
                s.close()
        t = threading.Thread(target=hold)
        t.start()
        return [t]
    return go


def trickle(port, n, head, piece, every):
    """n connections sending head, then piece every `every` seconds."""
    def go(stop):
        def one(i):
            try:
                s = connect(port, attacker_address(i))
                s.sendall(head)
                while not stop.wait(every):
                    s.sendall(piece)
            except OSError:
                pass  # cut by the server: what we want
        ts = [threading.Thread(target=one, args=(i,)) for i in range(n)]
        for t in ts:
            t.start()
        return ts
    return go


def non_readers(port, n, body):
    def go(stop):
        def one(i):
            try:
                s = connect(port, attacker_address(i))
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.sendall(b"POST /download/zip HTTP/1.1\r\nHost: t\r\nContent-Length: %d\r\n\r\n"
                          % len(body) + body)
                s.recv(100)  # the answer starts, then nothing more is read
                stop.wait()
                s.close()
            except OSError:
                pass
        ts = [threading.Thread(target=one, args=(i,)) for i in range(n)]
        for t in ts:
            t.start()
        return ts
    return go


def chunked_flood(port, n, mib):
    results = []

    def go(stop):
        def one(i):
            sent = 0
            try:
                s = connect(port, attacker_address(i, 1))
                s.sendall(b"POST /download/zip HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n")
                chunk = b"100000\r\n" + b" " * (1 << 20) + b"\r\n"
                while sent < mib and not stop.is_set():
                    s.sendall(chunk)
                    sent += 1
                s.sendall(b"0\r\n\r\n")
                answer = s.recv(200)
                results.append((sent, answer[:12]))
            except OSError:
                results.append((sent, b"cut"))
        ts = [threading.Thread(target=one, args=(i,)) for i in range(n)]
        for t in ts:
            t.start()
        return ts
    return go, results


def recv_exactly(s, n):
    data = b""
    while len(data) < n:
        d = s.recv(n - len(data))
        if not d:
            break
        data += d
    return data


def collect(sel, started, took, timeout):
    """Notes the time of every connect of `sel` that has finished."""
    for key, _ in sel.select(timeout=timeout):
        s = key.fileobj
        sel.unregister(s)
        if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
            took[s] = time.monotonic() - started[s]


def burst(port, n):
    """n connections opened at once. The kernel finishes a handshake only while
    the listen queue has room; a full queue drops the SYN and the client tries
    again after a second. So every connect must finish well under that second,
    and every connection must then be answered."""
    import selectors
    sel = selectors.DefaultSelector()
    socks, started, took = [], {}, {}
    try:
        for i in range(n):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind((attacker_address(i), 0))
            s.setblocking(False)
            started[s] = time.monotonic()
            s.connect_ex(("127.0.0.1", port))
            sel.register(s, selectors.EVENT_WRITE)
            socks.append(s)
            collect(sel, started, took, 0)  # so the time of a connect is not that of the loop
        deadline = time.monotonic() + 5
        while len(took) < n and time.monotonic() < deadline:
            collect(sel, started, took, 0.1)
        slow = sorted(took.values())[-1] if took else float("inf")
        print("%-44s connected %d/%d, slowest connect %.0f ms" % ("burst of %d connects" % n, len(took),
              n, slow * 1000), flush=True)
        if len(took) < n or slow >= 0.5:
            fail("burst: %d of %d connected, slowest %.0f ms" % (len(took), n, slow * 1000))
            return
        # Every queued connection is a real one: each gets its answer.
        for s in socks:
            s.setblocking(True)
            s.settimeout(10)
            s.sendall(b"GET /download/check HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
        answered = sum(1 for s in socks if recv_exactly(s, 12) == b"HTTP/1.1 200")
        if answered < n:
            fail("burst: %d of %d connections answered" % (answered, n))
    except OSError as e:
        fail("burst: %s" % e)
    finally:
        sel.close()
        for s in socks:
            s.close()


def main():
    work = tempfile.mkdtemp(prefix="vorn-attack-")
    subprocess.run([sys.executable, make_game, work + "/sample", "--size-mb=8"], check=True,
                   stdout=subprocess.DEVNULL)
    game = work + "/sample/game"
    with open(game + "/big.dat", "wb") as f:  # one 40 MiB file that deflate cannot shrink
        f.write(os.urandom(40 << 20))
    log = open(work + "/server.log", "w")
    server = subprocess.Popen([server_bin, "--root=" + game, "--listen=127.0.0.1:0",
                               "--request-timeout=4"],
                              stdout=subprocess.PIPE, stderr=log, text=True)
    try:
        url = server.stdout.readline().strip()
        port = int(url.split(":")[2].split("/")[0])
        import urllib.request
        listing = json.load(urllib.request.urlopen(url + "/check"))
        files = [e for g in listing for e in g]
        big = json.dumps([e for e in files if e["name"] == "big.dat"]).encode()

        burst(port, 500)
        during("200 idle connections", port, idle(port, 200), server.pid)
        during("64 slowloris heads (a line every 2 s)", port,
               trickle(port, 64, b"GET /download/check HTTP/1.1\r\nHost: t\r\n", b"X-a: b\r\n", 2),
               server.pid)
        during("40 slow bodies (a byte every 2 s)", port,
               trickle(port, 40, b"POST /download/zip HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n",
                       b"[", 2), server.pid)
        during("40 clients not reading a 40 MiB zip", port, non_readers(port, 40, big), server.pid)
        # Each download holds a send block inside the engine: many at once
        # are what the memory bound is about.
        during("300 downloads held open", port, non_readers(port, 300, big), server.pid)
        go, results = chunked_flood(port, 4, 100)
        during("4 chunked bodies of 100 MiB", port, go, server.pid)
        for sent, answer in results:
            if answer.startswith(b"HTTP/1.1 200") or sent >= 100:
                fail("a 100 MiB chunked body was taken whole (%d MiB, %r)" % (sent, answer))
        # A small body naming one file over and over.
        print("server peak memory before the repeated name: %.0f MiB" % hwm_mib(server.pid))
        name = json.dumps({"name": files[0]["name"]})
        body = ("[" + ",".join([name] * 100000) + "]").encode()
        s = connect(port, "127.0.0.1")
        s.settimeout(60)
        s.sendall(b"POST /download/zip HTTP/1.1\r\nHost: t\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        head = s.recv(4096).split(b"\r\n\r\n")[0].decode()
        s.close()
        length = [int(l.split(":")[1]) for l in head.split("\r\n") if l.lower().startswith("content-length")]
        print("one name 100000 times: %s, Content-Length %s (file %d bytes)"
              % (head.split("\r\n")[0], length, files[0]["size"]), flush=True)
        if not length or length[0] > files[0]["size"] + 1024:
            fail("a repeated name gave a %s byte answer" % length)
        peak = hwm_mib(server.pid)
        print("server peak memory (VmHWM): %.0f MiB" % peak, flush=True)
        if max_mib and peak > max_mib:
            fail("server peak memory %.0f MiB" % peak)
    finally:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
        log.close()
        if failures:
            print("--- server log (last lines)")
            print("".join(open(work + "/server.log").readlines()[-15:]))
        subprocess.run(["rm", "-rf", work])
    print("attacks: %s" % ("FAILED" if failures else "all passed"))
    return 1 if failures else 0


sys.exit(main())
