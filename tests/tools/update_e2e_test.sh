#!/usr/bin/env bash
# vorn-update against vorn-server: installs the sample game into a folder
# that does not exist yet, then repairs exactly the files that were deleted,
# damaged or made read-only; checks exit statuses, Ctrl-C and two runs on one
# folder. Runs as an unprivileged user (ctest starts it through
# run_unprivileged.sh): as root the read-only cases would prove nothing.
# Usage: update_e2e_test.sh VORN_SERVER VORN_UPDATE MAKE_SAMPLE_GAME
set -euo pipefail
server_bin=$1 update_bin=$2 make_game=$3
if [[ $(id -u) == 0 ]]; then
  echo "FAIL: running as root, which writes read-only files; run as an unprivileged user" >&2
  exit 1
fi
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/run*.json "$work"/server.*.log; do
    [[ -e "$f" ]] && { echo "--- $(basename "$f")" >&2; tail -5 "$f" >&2; }
  done
  exit 1
}

# start_server ROOT [ARGS...]: sets $url
start_server() {
  local out="$work/server.$RANDOM"
  "$server_bin" --root="$1" --listen=127.0.0.1:0 "${@:2}" >"$out.url" 2>"$out.log" &
  pids+=($!)
  for _ in $(seq 1 100); do
    [[ -s "$out.url" ]] && break
    sleep 0.05
  done
  url=$(head -1 "$out.url")
  [[ -n "$url" ]] || { cat "$out.log" >&2; fail "server did not start"; }
}

# Every line must be a status exactly as the page gets it.
check_json() {
  python3 - "$1" <<'PY'
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
assert lines, "no output"
for l in lines:
    s = json.loads(l)
    assert list(s) == ["stage", "message", "percent", "detail", "speed"], l
PY
}

# path -> (inode, mtime) of every file, to see which files a run rewrote.
snapshot() {
  python3 - "$1" <<'PY'
import os, sys
root = sys.argv[1]
for d, _, fs in os.walk(root):
    for f in sorted(fs):
        p = os.path.join(d, f)
        st = os.stat(p)
        print(os.path.relpath(p, root), st.st_ino, st.st_mtime_ns)
PY
}

python3 "$make_game" "$work/sample" --size-mb=3 >/dev/null
game="$work/sample/game"
inst="$work/new/Games/VornOstrel"  # made by the run, parents included
start_server "$game" --groups="$work/sample/groups.txt"

# 1. From nothing (not even the folder) to ready.
"$update_bin" --json --server="$url" --dir="$inst" >"$work/run1.json" || fail "first run exited $?"
check_json "$work/run1.json"
tail -1 "$work/run1.json" | grep -q '"stage":"ready"' || fail "first run did not end ready"
diff -r "$game" "$inst" >/dev/null || fail "installed tree differs from the server's"
[[ ! -e "$inst/GameUpdate.zip" ]] || fail "package left behind"

# 2. Break some files: a verified file deleted, a fetch-once file deleted, a
# folder deleted, a verified file damaged (same size), a damaged file made
# read-only, and an intact file made read-only (must stay untouched).
sleep 1.1  # rewritten files then get a visibly newer mtime
snapshot "$inst" >"$work/before"
rm "$inst/data/maps/north/part01.dat" "$inst/dgVoodoo.conf"
rm -r "$inst/data/lang"
printf 'X' | dd of="$inst/bin/engine.dll" bs=1 seek=1000 conv=notrunc status=none
printf 'Y' | dd of="$inst/data/tables/part03.dat" bs=1 seek=10 conv=notrunc status=none
chmod 0444 "$inst/data/tables/part03.dat" "$inst/readme.txt"
expected=$'bin/engine.dll\ndata/lang/th/ข้อความ.txt\ndata/maps/north/part01.dat\ndata/tables/part03.dat\ndgVoodoo.conf'

"$update_bin" --json --server="$url" --dir="$inst" >"$work/run2.json" || fail "repair run exited $?"
check_json "$work/run2.json"
diff -r "$game" "$inst" >/dev/null || fail "repaired tree differs from the server's"
snapshot "$inst" >"$work/after"
# Files whose inode or mtime differ from before the damage, or that are new:
# exactly the broken ones (the intact read-only file only had its mode changed).
rewritten=$(python3 - "$work/before" "$work/after" <<'PY'
import sys
def load(p):
    return {l.rsplit(" ", 2)[0]: tuple(l.rsplit(" ", 2)[1:]) for l in open(p, encoding="utf-8").read().splitlines()}
b, a = load(sys.argv[1]), load(sys.argv[2])
print("\n".join(sorted(k for k in a if b.get(k) != a[k])))
PY
)
[[ "$rewritten" == "$expected" ]] || fail "rewritten files: got [$rewritten], want [$expected]"

# 3. Nothing left to do: no download at all.
"$update_bin" --json --server="$url" --dir="$inst" >"$work/run3.json" || fail "third run exited $?"
grep -q '"stage":"downloading"' "$work/run3.json" && fail "up-to-date folder downloaded again"

# 4. Exit statuses: outdated (empty list) 2, unreachable server 1.
mkdir "$work/empty"
start_server "$work/empty"
set +e
"$update_bin" --server="$url" --dir="$inst" >/dev/null 2>&1
rc=$?
"$update_bin" --server="http://127.0.0.1:1/download" --dir="$inst" >/dev/null 2>&1
rc_err=$?
set -e
[[ $rc == 2 ]] || fail "outdated run exited $rc, want 2"
[[ $rc_err == 1 ]] || fail "unreachable server run exited $rc_err, want 1"

# A game folder that cannot be made (its parent is read-only) is one error
# status before any request, and exit status 1.
mkdir -p "$work/locked"
chmod 0555 "$work/locked"
set +e
"$update_bin" --json --server="$url" --dir="$work/locked/game" >"$work/run4.json" 2>/dev/null
rc=$?
set -e
[[ $rc == 1 ]] || fail "uncreatable folder run exited $rc, want 1"
[[ $(wc -l <"$work/run4.json") == 2 ]] || fail "uncreatable folder: want connecting and one error"
tail -1 "$work/run4.json" | grep -q "\"error\".*(mkdir $work/locked/game: Permission denied)" ||
  fail "uncreatable folder: wrong error"

# 5. Ctrl-C while a package trickles in: exit 130 and no package file left.
cat >"$work/slow.py" <<'PY'
import http.server, sys, time
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        body = b'[[{"name":"big.bin","size":10000000,"hash":1,"repeat":"yes"}]]' if self.path.endswith("/check") else b"ok"
        self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers(); self.wfile.write(body)
    def do_POST(self):
        self.rfile.read(int(self.headers["Content-Length"]))
        self.send_response(200); self.send_header("Content-Length", "10000000"); self.end_headers()
        try:
            for _ in range(10000):
                self.wfile.write(b"P" * 1000); self.wfile.flush(); time.sleep(0.02)
        except OSError:
            pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
PY
python3 "$work/slow.py" >"$work/slow.port" &
pids+=($!)
for _ in $(seq 1 100); do [[ -s "$work/slow.port" ]] && break; sleep 0.05; done
mkdir "$work/cancel"
"$update_bin" --json --server="http://127.0.0.1:$(cat "$work/slow.port")/x" --dir="$work/cancel" >"$work/run5.json" &
upd=$!
for _ in $(seq 1 100); do
  [[ -e "$work/cancel/GameUpdate.zip" ]] && break
  sleep 0.05
done
[[ -e "$work/cancel/GameUpdate.zip" ]] || fail "download never started"

# 6. A second run on the same folder ends at once, touching nothing, while
# the first goes on.
set +e
timeout 10 "$update_bin" --json --server="$url" --dir="$work/cancel" >"$work/run6.json"
rc=$?
set -e
[[ $rc == 1 ]] || fail "second run on a busy folder exited $rc, want 1"
[[ $(grep -c '"stage":"error"' "$work/run6.json") == 1 ]] || fail "second run: not one error status"
tail -1 "$work/run6.json" | grep -q 'another update is running in' || fail "second run: wrong error"
grep -q '"stage":"downloading"' "$work/run6.json" && fail "second run downloaded"
kill -0 "$upd" 2>/dev/null || fail "first run ended early"
[[ -e "$work/cancel/GameUpdate.zip" ]] || fail "second run removed the first one's package"

sleep 0.3
kill -INT "$upd"
set +e
wait "$upd"
rc=$?
set -e
[[ $rc == 130 ]] || fail "interrupted run exited $rc, want 130"
[[ ! -e "$work/cancel/GameUpdate.zip" ]] || fail "GameUpdate.zip left after Ctrl-C"
grep -q '"stage":"error"' "$work/run5.json" && fail "a cancelled run reported an error"

# 7. Ctrl-C while the last package is being installed: the installation runs
# to its end and the run reports ready, so the exit status must be 0, not 130.
# Many large files that do not compress keep the installation busy long after
# its first status, when the signal is sent.
python3 - "$work/big" <<'PY'
import os, sys
os.makedirs(sys.argv[1])
for i in range(40):
    with open(os.path.join(sys.argv[1], "part%02d.bin" % i), "wb") as f:
        f.write(os.urandom(2 << 20))
PY
start_server "$work/big"
mkfifo "$work/run7.fifo"
"$update_bin" --json --server="$url" --dir="$work/big-install" >"$work/run7.fifo" &
upd=$!
sent=""
: >"$work/run7.json"
while IFS= read -r line; do
  printf '%s\n' "$line" >>"$work/run7.json"
  if [[ -z $sent && $line == *'"stage":"extracting"'* ]]; then
    kill -INT "$upd"
    sent=yes
  fi
done <"$work/run7.fifo"
set +e
wait "$upd"
rc=$?
set -e
[[ -n $sent ]] || fail "no extracting status to interrupt"
tail -1 "$work/run7.json" | grep -q '"stage":"ready"' || fail "run interrupted while installing did not end ready"
[[ $rc == 0 ]] || fail "run that printed ready exited $rc"
diff -r "$work/big" "$work/big-install" >/dev/null || fail "interrupted installation incomplete"

echo "update e2e: ok"
