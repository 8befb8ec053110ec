#!/usr/bin/env python3
"""vorn-update.exe under Wine against a hostile update server on loopback.

Every name Windows would store as something else (a device, a stream, a
trimmed or non-UTF-8 name), whether it comes in the file list or only inside
the package, must end the run in one error status within 30 s, with nothing
written outside the game folder and no file of that name made. A list whose
names differ only in letter case is refused as a whole. A game folder path
of 300 characters with Thai names installs.

Usage: update_windows_hostile_test.py VORN_UPDATE_EXE
Wine's environment (WINEPREFIX, WINEDEBUG, DISPLAY) comes from the caller.
"""
import concurrent.futures
import http.server
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import zlib

update_exe = sys.argv[1]
RUN_LIMIT = 30  # seconds a run may take before it counts as hung

# Names Windows would not store as the file named; bytes, since some are no UTF-8.
HOSTILE = [b"CON", b"con.txt", b"aux", b"NUL", b"nul.txt", b"PRN", b"COM1", b"com9.dat",
           b"LPT1.txt", b"sub/COM1.log", b"sub/lpt2", b"CONIN$", b"CONOUT$",
           "COM\u00b9".encode(), "lpt\u00b2.txt".encode(), b"a.txt:stream", b"sub/x:y",
           b"trail.", b"trail ", b"dir./x", b"q?.txt", b"a<b", b"bad\xff.txt"]


def stored_zip(entries):
    """A zip of stored entries; names are bytes, flagged as UTF-8."""
    out, central = b"", b""
    for name, data in entries:
        crc = zlib.crc32(data)
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0x0800, 0, 0, 0, crc, len(data),
                            len(data), len(name), 0)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0x0800, 0, 0, 0, crc,
                               len(data), len(data), len(name), 0, 0, 0, 0, 0, len(out)) + name
        out += local + name + data
    return out + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries),
                                       len(entries), len(central), len(out), 0)


def entry(name, data):
    text = name.decode("utf-8", "surrogateescape")
    return {"name": text, "size": len(data), "hash": zlib.crc32(data), "repeat": "yes"}


def list_json(entries):
    # Invalid UTF-8 goes out as its raw bytes, as a hostile server would send it.
    return json.dumps([[entry(n, d) for n, d in entries]], ensure_ascii=False).encode(
        "utf-8", "surrogateescape")


scenarios = {}  # id -> (list body, zip body)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, body, kind="application/octet-stream"):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def scenario(self):
        parts = self.path.split("/")
        return scenarios.get(parts[2] if len(parts) > 2 else ""), parts[3] if len(parts) > 3 else ""

    def do_GET(self):
        sc, what = self.scenario()
        if sc is None:
            self.send_error(404)
        elif what == "version":
            self.answer(b"ok", "text/plain")
        elif what == "check":
            self.answer(sc[0], "application/json")
        else:
            self.send_error(404)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        sc, what = self.scenario()
        if sc is None or what != "zip":
            self.send_error(404)
        else:
            self.answer(sc[1], "application/zip")

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
base_url = "http://127.0.0.1:%d/s/" % server.server_address[1]
work = tempfile.mkdtemp(prefix="vorn-hostile-")


def windows_path(p):
    return "Z:" + p.replace("/", "\\")


def run(sid, game_dir):
    """Runs the updater for scenario sid into game_dir; (last status, exit code, stderr tail)."""
    try:
        p = subprocess.run(["wine", update_exe, "--json", "--server=" + base_url + sid,
                            "--dir=" + windows_path(game_dir)],
                           capture_output=True, timeout=RUN_LIMIT)
    except subprocess.TimeoutExpired:
        return None, "hung", ""
    lines = [l for l in p.stdout.decode("utf-8", "replace").splitlines() if l.strip()]
    last = json.loads(lines[-1]) if lines else None
    return last, p.returncode, p.stderr.decode("utf-8", "replace")[-300:]


failures = []


def fail(what):
    failures.append(what)
    print("FAIL:", what, file=sys.stderr)


def files_under(root):
    out = set()
    for dirpath, dirnames, filenames in os.walk(root):
        for n in filenames + dirnames:
            out.add(os.path.relpath(os.path.join(dirpath, n), root))
    return out


def hostile_case(i, name, mode):
    sid = "%s%d" % (mode, i)
    ok = b"ok file\n"
    bad = b"server bytes\n"
    if mode == "list":
        scenarios[sid] = (list_json([(name, bad)]), stored_zip([(name, bad)]))
    else:  # the list is harmless, the package is not
        scenarios[sid] = (list_json([(b"ok.txt", ok)]), stored_zip([(b"ok.txt", ok), (name, bad)]))
    sandbox = os.path.join(work, sid)
    game = os.path.join(sandbox, "game")
    os.makedirs(game)
    last, code, err = run(sid, game)
    label = "%s %r" % (mode, name)
    if code == "hung":
        return fail(label + ": no end within %d s" % RUN_LIMIT)
    if not last or last.get("stage") != "error" or code != 1:
        return fail("%s: ended %s (exit %s) %s" % (label, last, code, err))
    # Nothing beside the game folder, and nothing in it but what the harmless
    # entries may have put there.
    left = files_under(sandbox) - {"game", os.path.join("game", "ok.txt")}
    if left:
        fail("%s: left %s" % (label, sorted(left)))


cases = [(i, n, m) for i, n in enumerate(HOSTILE) for m in ("list", "zip")]
with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
    list(pool.map(lambda c: hostile_case(*c), cases))

# Two names for one file on Windows: refused as a whole, naming both.
scenarios["case"] = (list_json([(b"Data/a.txt", b"1"), (b"data/A.txt", b"2")]),
                     stored_zip([(b"Data/a.txt", b"1"), (b"data/A.txt", b"2")]))
game = os.path.join(work, "case", "game")
os.makedirs(game)
last, code, err = run("case", game)
if not last or last.get("stage") != "error" or "Data/a.txt" not in json.dumps(last, ensure_ascii=False) \
        or "data/A.txt" not in json.dumps(last, ensure_ascii=False):
    fail("case collision: ended %s (exit %s) %s" % (last, code, err))
elif files_under(game):
    fail("case collision: wrote %s" % sorted(files_under(game)))

# A game folder of 300 characters and more, Thai all the way down.
deep = os.path.join(work, "long")
while len(windows_path(deep)) < 300:
    deep = os.path.join(deep, "โฟลเดอร์เกมวอร์นออสเทรล" + str(len(deep)))
files = [("เกม.exe".encode(), b"MZ game\n"), ("ข้อมูล/ภาพ/พื้นหลัง.png".encode(), os.urandom(70000)),
         ("ข้อมูล/เสียง.ogg".encode(), b"ogg" * 1000)]
scenarios["long"] = (list_json(files), stored_zip(files))
os.makedirs(deep)
last, code, err = run("long", deep)
if not last or last.get("stage") != "ready":
    fail("long Thai path (%d characters): ended %s (exit %s) %s" % (len(windows_path(deep)), last, code, err))
else:
    for n, d in files:
        p = os.path.join(deep, n.decode())
        if not os.path.isfile(p) or open(p, "rb").read() != d:
            fail("long Thai path: %s differs" % n.decode())

server.shutdown()
shutil.rmtree(work, ignore_errors=True)
if failures:
    sys.exit("update_windows_hostile_test: %d failure(s)" % len(failures))
print("update_windows_hostile_test: ok (%d hostile runs)" % len(cases))
