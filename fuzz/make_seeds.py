#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/ (run from anywhere; rewrites the
files it owns and leaves every other file, such as found crashers, alone)."""
import io
import json
import os
import zipfile
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def put(target, name, data):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def entry(name, content, repeat="no"):
    return {"name": name, "size": len(content), "hash": zlib.crc32(content), "repeat": repeat}


def compact(v):
    return json.dumps(v, separators=(",", ":"), ensure_ascii=False)


def deep(n, inner=""):
    return "[" * n + inner + "]" * n


# ---- file list: answers of GET /check ----
groups = [
    [entry("Ostrel.exe", b"MZ" * 100, "yes"), entry("data/Display/OptionFile.bin", b"\0" * 8)],
    [entry("data/maps/m%03d.dat" % i, bytes([i]) * i) for i in range(1, 40)],
    [entry("data/ข้อความ/ภาษาไทย.txt", "สวัสดี".encode(), "Yes"), entry("dgVoodoo.conf", b"[General]\n")],
]
put("file_list", "server-answer", compact(groups))
put("file_list", "server-answer-indented", json.dumps(groups, indent=2, ensure_ascii=False) + "\n")
put("file_list", "bom-and-spaces", "\ufeff\r\n " + compact(groups[:1]) + "\u3000\n")
put("file_list", "empty-forms", "null")
put("file_list", "nulls-and-case",
    '[[{"NAME":"a","Size":null,"HASH":4294967295,"rEpEaT":"YES","extra":[1,{"x":null}]},null],null,[]]')
put("file_list", "wrong-hash", '[[{"name":"a","hash":4294967296}]]')
put("file_list", "wrong-entry-deep-value", '[[{"name":{"a":[1,2,{"b":"' + "x" * 80 + '"}]}}]]')
# Unknown keys of every type, before, between and after the known ones: a
# string there once failed the whole list.
unknown = ['null', 'true', '0', '-1.5e3', '"yes"', '"a94a8fe5cc"', '{}', '[]', '{"name":["x",{"y":"z"}]}']
put("file_list", "unknown-keys-every-type",
    "[[" + ",".join('{"sha256":%s,"name":"a.txt","x":%s,"size":5,"hash":1,"repeat":"yes","z":%s}' % (v, v, v)
                    for v in unknown) + "]]")
put("file_list", "escapes", r'[[{"name":"a\u003cb\u003e\u0026c\ud83d\ude00\n","size":-1,"hash":0}]]')
# Deep nesting: a crash once; now an error beyond 10000 levels.
put("file_list", "deep-60000", deep(60000))
put("file_list", "deep-under-unknown-key", '[[{"extra":' + deep(60000) + ',"name":"a"}]]')
put("file_list", "deep-10000-accepted", '[[{"extra":' + deep(9997) + ',"name":"a"}]]')
put("file_list", "deep-entry-value", "[[" + deep(9000) + "]]")

# Large enough that libFuzzer, guessing -max_len from the corpus, reaches the
# depth cases even without the .options file.
put("file_list", "server-answer-large",
    compact([[entry("data/pack%02d/f%05d.bin" % (g, i), b"%d" % i) for i in range(1300)] for g in range(2)]))

# ---- info documents: answers of GET /info ----
info = {
    "news": [
        {"title": "เปิดกิจกรรม WEEKEND SPECIAL EVENT", "date": "16/10/2569", "new": True,
         "url": "https://example.com/news/1"},
        {"title": "  ", "date": "", "new": False, "url": "javascript:alert(1)"},
        None,
    ],
    "banner": {"image": "https://example.com/b.png", "title": "HALLOWEEN EVENT",
               "subtitle": "ร่วมสนุก", "url": "images/relative.png"},
    "links": {"website": "https://example.com/", "guide": "HTTP://GUIDE.example/", "extra": "https://x/"},
    "players": 1234,
}
put("info", "server-document", json.dumps(info, indent=2, ensure_ascii=False))
put("info", "players-only", '{"players":0}')
put("info", "keys-in-capitals", '{"NEWS":[{"TITLE":"I","URL":"HTTPS://I.example/"}],"LINKS":{"guide":"https://g/"}}')
put("info", "go-rules", '{"x":"\\ud800","y":1e999,"banner":{"title":"B"},"Banner":null,"players":5,"players":null}')
put("info", "unknown-keys-every-type",
    "{" + ",".join('"u%d":%s' % (i, v) for i, v in enumerate(unknown)) +
    ',"news":[{"x":"y","title":"t","z":[1,"w"]}],"banner":{"q":"r","title":"B"},"players":2,"s":"t"}')
put("info", "duplicate-wrong-type", '{"players":"5","players":5}')
put("info", "trailing-bytes", '{"players":1} and then {')
put("info", "stray-bytes", b'{"news":[{"title":"\xff\xe0\x80"}]}')
put("info", "deep-under-unknown-key", '{"x":' + deep(9990) + ',"players":3}')
put("info", "many-news",
    compact({"news": [{"title": "ข่าว %d" % i, "date": "01/01/2569", "new": i % 2 == 0,
                       "url": "https://example.com/n/%d" % i} for i in range(2200)]}))
put("info", "deep-60000", '{"x":' + deep(60000) + "}")

# ---- INI files: the first byte picks the section and key ----
ini = "[General]\nOutputAPI = d3d11_fl10_1\n\n[DirectX]\nAdapter = 0\n"
put("ini", "dgvoodoo", b"\x00" + ini.encode())
put("ini", "dgvoodoo-crlf-bom", b"\x00\xef\xbb\xbf" + ini.replace("\n", "\r\n").encode())
put("ini", "unicode-section", b"\x01" + "[Général]\n; comment\nclé=1\n".encode())
put("ini", "empty-names", b"\x02" + b"[]\n=\n")
put("ini", "kelvin", b"\x03" + "[ΟΔΟΣ]\n\u212a = old\n".encode())
put("ini", "no-final-newline", b"\x00[General]\nOutputAPI=bestavailable")

# ---- vorn-server: package request bodies and groups files ----
req = [{"name": "Ostrel.exe", "size": 10, "hash": 1, "repeat": "yes"},
       {"name": "data/a.dat", "size": 10, "hash": 2, "repeat": ""}]
put("server_request", "request-body", compact(req))
put("server_request", "request-body-thai", compact([{"NAME": "data/ข้อความ.txt"}]))
put("server_request", "request-unlisted", compact([{"name": "../etc/passwd"}]))
put("server_request", "request-deep", "[" + deep(60000) + "]")
put("server_request", "request-deep-value", '[{"name":"data/a.dat","x":' + deep(9000) + "}]")
put("server_request", "groups-file",
    "# groups of the update\n[base]\nyes Ostrel.exe\nno data/maps/**\nskip **/*.tmp\n\n[extra]\nyes **\n")
put("server_request", "groups-stars", "[g]\nyes **/**/a/**/*.d?t\n")

# ---- zip: a few packages as written by Python ----
def zipped(method, names):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", method) as z:
        for n, data in names:
            z.writestr(n, data)
    return b.getvalue()

put("zip", "python-stored.zip", zipped(zipfile.ZIP_STORED, [("a.txt", b"hello"), ("d/b.txt", b"")]))
put("zip", "python-deflated.zip",
    zipped(zipfile.ZIP_DEFLATED, [("Ostrel.exe", b"MZ" * 500), ("data/ไทย.txt", "ไทย".encode())]))
