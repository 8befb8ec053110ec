#!/usr/bin/env bash
# Writes the seed corpus of zip_fuzz: small packages made by the usual tools
# (Info-ZIP zip, 7-Zip, bsdtar, Python's zipfile) and hand-made tricky ones.
# usage: fuzz/make_zip_corpus.sh <out dir>   (7z is optional)
set -euo pipefail
out=$(realpath -m "$1")
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/src
mkdir -p "$src/data/sub" "$src/empty"
printf 'vorn ostrel %.0s' {1..200} >"$src/data/text.txt"
head -c 3000 /dev/urandom >"$src/data/sub/noise.bin"
printf '\x7fELF' >"$src/Ostrel.exe"
chmod 755 "$src/Ostrel.exe"
: >"$src/data/empty.dat"

(cd "$src" && zip -q -r -6 "$out/infozip-deflate.zip" .)
(cd "$src" && zip -q -r -0 "$out/infozip-stored.zip" .)
(cd "$src" && zip -q -r -fz "$out/infozip-zip64.zip" .)
(cd "$src" && zip -q -r -D "$out/infozip-no-dir-entries.zip" .)
(cd "$src" && zip -q -P secret "$out/infozip-encrypted.zip" data/text.txt)
# Streamed from a pipe: sizes and CRC-32 follow the data in a descriptor.
(cd "$src" && cat data/text.txt | zip -q "$out/infozip-descriptor.zip" -)
(cd "$src" && zip -q -z "$out/infozip-comment.zip" data/text.txt <<<"a comment")
(cd "$src" && bsdtar --format zip -cf "$out/bsdtar.zip" .)
(cd "$src" && bsdtar --format zip --options zip:compression=store -cf "$out/bsdtar-stored.zip" .)
sevenzip=$(command -v 7zz || command -v 7z || true)
if [ -n "$sevenzip" ]; then
  (cd "$src" && "$sevenzip" a -tzip -bd -bso0 "$out/7z.zip" . && "$sevenzip" a -tzip -mx0 -bd -bso0 "$out/7z-stored.zip" .)
fi

python3 -W ignore - "$out" <<'PY'
import os, sys, zipfile
out = sys.argv[1]
def make(name, entries, after=None):
    path = os.path.join(out, name)
    with zipfile.ZipFile(path, 'w') as z:
        for e in entries:
            n, data = e[0], e[1]
            info = zipfile.ZipInfo(n, (2024, 1, 1, 0, 0, 0))
            info.compress_type = e[2] if len(e) > 2 else zipfile.ZIP_DEFLATED
            if len(e) > 3: info.create_system, info.external_attr = e[3], e[4]
            z.writestr(info, data)
    if after:
        b = bytearray(open(path, 'rb').read())
        after(b)
        open(path, 'wb').write(b)
def set_crc(name, crc):
    def f(b):
        n = name.encode()
        i = 0
        while (i := b.find(b'PK\x01\x02', i)) >= 0:
            ln = int.from_bytes(b[i+28:i+30], 'little')
            if b[i+46:i+46+ln] == n:
                b[i+16:i+20] = crc.to_bytes(4, 'little')
                off = int.from_bytes(b[i+42:i+46], 'little')
                b[off+14:off+18] = crc.to_bytes(4, 'little')
            i += 4
    return f
def replace(old, new):
    def f(b):
        b[:] = bytes(b).replace(old, new)
    return f
D, S = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED
make('python-mixed.zip', [('dir/', b''), ('dir/a.txt', b'alpha' * 50), ('s.bin', bytes(range(256)), S),
     ('late/f.txt', b'f'), ('late/', b''), ('e.txt', b''), ('win\\style.txt', b'w')])
make('python-attrs.zip', [('prog', b'\x7fELF', D, 3, 0o100755 << 16), ('dosdir', b'', S, 0, 0x10),
     ('unixdir', b'', S, 3, 0o40755 << 16), ('link', b'target', S, 3, 0o120777 << 16)])
make('stored-crc0.zip', [('a.txt', b'content', S)], set_crc('a.txt', 0))
make('deflate-crc0.zip', [('a.txt', b'content' * 10, D)], set_crc('a.txt', 0))
make('bad-crc.zip', [('ok.txt', b'ok'), ('bad.txt', b'bad' * 30)], set_crc('bad.txt', 0x12345678))
make('nul-name.zip', [('ok.txt', b'x'), ('a.txtX../../evil', b'evil')],
     replace(b'a.txtX../../evil', b'a.txt\x00../../evil'))
make('duplicate-names.zip', [('dup.txt', b'first' * 100), ('dup.txt', b'second'), ('dup.txt/', b'')])
make('unsafe-names.zip', [('ok.txt', b'x'), ('../evil.txt', b'x'), ('a/../../evil', b'x'),
     ('C:\\evil', b'x'), ('/abs', b'x'), ('\\\\host\\share\\x', b'x')])
make('bzip2.zip', [('b.txt', b'b' * 100, zipfile.ZIP_BZIP2)])
# Archives two readers could read differently, all refused.
def u16(b, at): return int.from_bytes(b[at:at+2], 'little')
def u32(b, at): return int.from_bytes(b[at:at+4], 'little')
def central(b):
    end = len(b) - 22
    at, pos = [], u32(b, end + 16)
    while pos < end:
        at.append(pos)
        pos += 46 + u16(b, pos + 28) + u16(b, pos + 30) + u16(b, pos + 32)
    return at
def hide_archive(b):
    # A whole second archive inside the end record's comment.
    evil = bytearray(open(os.path.join(out, 'evil.tmp'), 'rb').read())
    base = len(b)
    for c in central(evil):
        evil[c+42:c+46] = (u32(evil, c + 42) + base).to_bytes(4, 'little')
    end = len(evil) - 22
    evil[end+16:end+20] = (u32(evil, end + 16) + base).to_bytes(4, 'little')
    b[len(b)-2:] = len(evil).to_bytes(2, 'little')
    b += evil
def share_header(b):
    c = central(b)
    for f in (16, 20, 24, 42):
        b[c[1]+f:c[1]+f+4] = b[c[0]+f:c[0]+f+4]
def overlap_data(b):
    c = central(b)
    b[c[0]+20:c[0]+24] = (u32(b, c[0] + 20) + 30).to_bytes(4, 'little')
def count_short(b):
    end = len(b) - 22
    b[end+8:end+12] = (2).to_bytes(2, 'little') * 2
two = [('a.txt', b'0123456789abcdef' * 100, S), ('b.txt', b'bee', S), ('c.txt', b'c' * 40)]
make('evil.tmp', [('evil.txt', b'evil', S)])
make('ambiguous-end-record.zip', two, hide_archive)
os.remove(os.path.join(out, 'evil.tmp'))
make('overlap-shared-header.zip', two, share_header)
make('overlap-data.zip', two, overlap_data)
make('count-short.zip', two, count_short)
make('empty.zip', [])
PY
