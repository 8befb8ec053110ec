#!/usr/bin/env bash
# The order of the disk syncs, as the kernel sees the system calls (strace):
# every file that replaces another reached the disk first (fdatasync of the
# temporary file, finished before its rename began), and every folder that
# took a name is synced after its last rename, up to the game folder's parent.
# Cases: vorn-update installing the sample game into a folder that does not
# exist; a repair where a read-only folder makes the installer write in place
# (the target itself synced); and the launcher's own files (settings, game
# options), which replaceFile writes through "<path>.tmp".
# Runs as an unprivileged user (a read-only folder means nothing to root).
# Usage: install_sync_test.sh VORN_SERVER VORN_UPDATE MAKE_SAMPLE_GAME FS_TEST
set -euo pipefail
server_bin=$1 update_bin=$2 make_game=$3 fs_test=$4
if [[ $(id -u) == 0 ]]; then
  echo "FAIL: running as root, which writes into read-only folders; run as an unprivileged user" >&2
  exit 1
fi
command -v strace >/dev/null || { echo "FAIL: strace is missing (scripts/setup.sh installs it)" >&2; exit 1; }
strace -f -qq -o /dev/null true || { echo "FAIL: strace cannot trace here" >&2; exit 1; }
# Leak checks at exit add nothing here and slow the traced runs.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

work=$(mktemp -d)
server=""
cleanup() {
  if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

traced() {
  local log=$1
  shift
  strace -f -y -qq -e trace=fdatasync,fsync,rename,renameat,renameat2,openat -o "$log" "$@"
}

# check.py LOG MODE ROOT: reads the trace and checks the order.
#   install ROOT: every rename of the installer's ".vorn-*.tmp" under ROOT
#     came after the temporary file's fdatasync ended, and each folder from
#     the target's up to ROOT's parent was fsynced after the rename ended.
#     Prints the number of renames checked.
#   replacefile ROOT: the same for "<name>.tmp" renamed over "<name>", whose
#     folder alone must be synced after.
#   inplace ROOT TARGET: TARGET was never renamed over, it was opened for
#     writing and fdatasynced, then its folder synced.
cat >"$work/check.py" <<'PY'
import os, re, sys

log, mode, root = sys.argv[1], sys.argv[2], os.path.realpath(sys.argv[3])

def unquote(s):
    # strace writes bytes outside printable ASCII as octal escapes.
    return re.sub(rb"\\([0-7]{3})", lambda m: bytes([int(m.group(1), 8)]),
                  s.encode()).decode("utf-8", "replace").replace('\\"', '"').replace("\\\\", "\\")

# One call: name, arguments, result, the event index where it began and ended.
calls, open_calls = [], {}
line_re = re.compile(r"^(\d+)\s+(.*)$")
for n, line in enumerate(open(log, encoding="utf-8", errors="replace")):
    m = line_re.match(line.rstrip("\n"))
    if not m:
        continue
    pid, rest = m.groups()
    r = re.match(r"<\.\.\. (\w+) resumed>(.*)$", rest)
    if r:
        c = open_calls.pop(pid)
        c["args"] += r.group(2)
        c["end"] = n
    else:
        c = {"pid": pid, "name": rest.split("(", 1)[0], "args": rest.split("(", 1)[1] if "(" in rest else "",
             "begin": n, "end": n}
        calls.append(c)
        if rest.endswith("<unfinished ...>"):
            c["args"] = c["args"][: -len("<unfinished ...>")]
            open_calls[pid] = c
for c in calls:
    res = re.search(r"\)\s*=\s*(-?\d+)", c["args"])
    c["ok"] = bool(res) and res.group(1) == "0"
    c["strings"] = [unquote(s) for s in re.findall(r'"((?:[^"\\]|\\.)*)"', c["args"])]
    fd = re.match(r"\d+<(.*)>", c["args"])
    c["fdpath"] = unquote(fd.group(1)) if fd else None

def under(p):
    return p == root or p.startswith(root + "/")

def folders_up_to_parent(path):
    d = os.path.dirname(path)
    out = []
    while True:
        out.append(d)
        if d == root or not under(d):
            break
        d = os.path.dirname(d)
    out.append(os.path.dirname(root))
    return out

def synced_after(folder, after):
    return any(c["name"] == "fsync" and c["ok"] and c["fdpath"] == folder and c["begin"] > after
               for c in calls)

errors = []
renames = [c for c in calls if c["name"].startswith("rename") and c["ok"] and len(c["strings"]) >= 2]
if mode in ("install", "replacefile"):
    checked = 0
    for r in renames:
        src, dst = r["strings"][0], r["strings"][-1]
        if not under(dst):
            continue
        base = os.path.basename(src)
        if mode == "install" and not re.fullmatch(r"\.vorn-[0-9a-f]{16}\.tmp", base):
            continue
        if mode == "replacefile" and src != dst + ".tmp":
            continue
        checked += 1
        if not any(c["name"] in ("fdatasync", "fsync") and c["ok"] and c["fdpath"] == src
                   and c["end"] < r["begin"] for c in calls):
            errors.append(f"{dst}: renamed before its content was synced")
        folders = folders_up_to_parent(dst) if mode == "install" else [os.path.dirname(dst)]
        for folder in folders:
            if not synced_after(folder, r["end"]):
                errors.append(f"{dst}: folder {folder} not synced after the rename")
    print(checked)
elif mode == "inplace":
    target = os.path.realpath(sys.argv[4])
    if any(r["strings"][-1] == target for r in renames):
        errors.append(f"{target}: replaced by a rename, not written in place")
    opened = [c for c in calls if c["name"] == "openat" and c["strings"] and c["strings"][0] == target
              and "O_WRONLY" in c["args"] and "= -1" not in c["args"]]
    syncs = [c for c in calls if c["name"] in ("fdatasync", "fsync") and c["ok"] and c["fdpath"] == target]
    if not opened:
        errors.append(f"{target}: never opened for writing")
    elif not syncs or syncs[-1]["begin"] < opened[-1]["end"]:
        errors.append(f"{target}: written in place but not synced")
    elif not synced_after(os.path.dirname(target), syncs[-1]["end"]):
        errors.append(f"{target}: its folder was not synced after the write")
for e in errors[:20]:
    print(e, file=sys.stderr)
sys.exit(1 if errors else 0)
PY

python3 "$make_game" "$work/sample" --size-mb=1 >/dev/null
game="$work/sample/game"
"$server_bin" --root="$game" --groups="$work/sample/groups.txt" --listen=127.0.0.1:0 \
  >"$work/url" 2>"$work/server.log" &
server=$!
for _ in $(seq 1 100); do [[ -s "$work/url" ]] && break; sleep 0.05; done
url=$(head -1 "$work/url")
[[ -n "$url" ]] || { cat "$work/server.log" >&2; fail "server did not start"; }

# 1. A fresh install, the folder and its parents made by the run.
inst="$work/new/Games/Ostrel"
traced "$work/fresh.trace" "$update_bin" --server="$url" --dir="$inst" >/dev/null 2>"$work/fresh.log" ||
  { cat "$work/fresh.log" >&2; fail "fresh install failed"; }
diff -r "$game" "$inst" >/dev/null || fail "installed tree differs from the server's"
files=$(find "$game" -type f | wc -l)
checked=$(python3 "$work/check.py" "$work/fresh.trace" install "$inst") || fail "fresh install: order of syncs"
[[ $checked -ge $files ]] || fail "fresh install: $checked renames checked for $files files"

# 2. A damaged file in a read-only folder: written over in place.
victim="$inst/bin/engine.dll"
printf 'X' | dd of="$victim" bs=1 seek=1000 conv=notrunc status=none
chmod 0555 "$inst/bin"
traced "$work/inplace.trace" "$update_bin" --server="$url" --dir="$inst" >/dev/null 2>"$work/inplace.log" ||
  { cat "$work/inplace.log" >&2; fail "repair failed"; }
cmp -s "$game/bin/engine.dll" "$victim" || fail "repair did not restore $victim"
python3 "$work/check.py" "$work/inplace.trace" inplace "$inst" "$victim" || fail "in-place repair: order of syncs"
chmod 0755 "$inst/bin"

# 3. replaceFile, as the settings and the game options are written.
mkdir "$work/fs"
(cd "$work/fs" && TMPDIR="$work/fs" traced "$work/fs.trace" "$fs_test" \
  --gtest_filter=FsTest.ReplaceFileSwapsTheWholeContent >"$work/fs.log" 2>&1) ||
  { cat "$work/fs.log" >&2; fail "fs_test failed"; }
checked=$(python3 "$work/check.py" "$work/fs.trace" replacefile "$work/fs") || fail "replaceFile: order of syncs"
[[ $checked -ge 1 ]] || { head -50 "$work/fs.trace" >&2; fail "replaceFile: no rename seen"; }
echo "ok"
