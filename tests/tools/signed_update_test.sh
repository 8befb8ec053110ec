#!/usr/bin/env bash
# vorn-update with a pinned release key against vorn-server --release, through
# an attacking proxy: a swapped file, an extra evil.dll, no signature, an
# older release, another product's, an expired one and one signed by a key
# nobody trusts each end in one error status, with the game folder exactly as
# it was and nothing of the attacker's on disk. Without a key the swapped file
# and evil.dll are refused too. Then key rotation: release 10 names a next
# key, release 11 is signed by it alone, and a release signed by neither is
# refused.
# Usage: signed_update_test.sh VORN_SERVER VORN_UPDATE VORN_RELEASE MAKE_SAMPLE_GAME ATTACK_PROXY
set -euo pipefail
server_bin=$1 update_bin=$2 release_bin=$3 make_game=$4 proxy=$5
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [[ -e "$work/run.json" ]] && { echo "--- run.json" >&2; cat "$work/run.json" >&2; }
  for f in "$work"/*.log; do [[ -e "$f" ]] && { echo "--- $f" >&2; tail -5 "$f" >&2; }; done
  exit 1
}

# wait_url FILE: the first line a starting server printed.
wait_url() {
  for _ in $(seq 1 200); do
    [[ -s "$1" ]] && break
    sleep 0.05
  done
  head -1 "$1"
}

# Names and SHA-256 of every file and folder under a folder.
snapshot() {
  python3 - "$1" <<'PY'
import hashlib, os, sys
root = sys.argv[1]
for d, dirs, files in sorted(os.walk(root)):
    print("dir", os.path.relpath(d, root))
    for f in sorted(files):
        with open(os.path.join(d, f), "rb") as fh:
            print(os.path.relpath(os.path.join(d, f), root), hashlib.sha256(fh.read()).hexdigest())
PY
}

# resign OUT KEY SERIAL EXPIRES PRODUCT [NEXT_KEY]: the current release's
# manifest with these fields, signed with Debian's minisign.
resign() {
  local out=$1 key=$2 serial=$3 expires=$4 product=$5 next=${6:-}
  mkdir -p "$out"
  python3 - "$work/rel2/manifest.json" "$out/manifest.json" "$serial" "$expires" "$product" "$next" <<'PY'
import json, sys
src, dst, serial, expires, product, nxt = sys.argv[1:]
m = json.load(open(src))
m.update(serial=int(serial), expires=int(expires), product=product, created=int(expires) - 86400 * 30)
m.pop("next_keys", None)
if nxt:
    m["next_keys"] = [nxt]
open(dst, "w").write(json.dumps(m, separators=(",", ":")))
PY
  minisign -S -s "$key" -m "$out/manifest.json" -x "$out/manifest.json.minisig" \
    -t "timestamp:$(date +%s) product:$product serial:$serial expires:$expires" >/dev/null </dev/null \
    || fail "minisign could not sign $out"
}

python3 "$make_game" "$work/sample" --size-mb=1 >/dev/null
game="$work/sample/game" groups="$work/sample/groups.txt"
for k in k1 k2 unknown; do "$release_bin" keygen --out="$work/$k" >/dev/null; done
key1=$(tail -1 "$work/k1.pub") key2=$(tail -1 "$work/k2.pub")
make() { "$release_bin" make --root="$game" --groups="$groups" --expires=30 "$@" >/dev/null; }
make --serial=1 --product=ostrel --key="$work/k1.key" --out="$work/rel1"
make --serial=2 --product=ostrel --key="$work/k1.key" --out="$work/rel2"
make --serial=3 --product=other --key="$work/k1.key" --out="$work/other"
make --serial=3 --product=ostrel --key="$work/unknown.key" --out="$work/unknown"
now=$(date +%s)
resign "$work/expired" "$work/k1.key" 3 $((now - 3 * 86400)) ostrel

"$server_bin" --root="$game" --groups="$groups" --release="$work/rel2" --listen=127.0.0.1:0 \
  >"$work/server.url" 2>"$work/server.log" &
pids+=($!)
url=$(wait_url "$work/server.url")
[[ -n "$url" ]] || fail "server did not start"
echo pass >"$work/mode"
python3 "$proxy" "$url" "$work/mode" >"$work/proxy.url" 2>"$work/proxy.log" &
pids+=($!)
purl=$(wait_url "$work/proxy.url")
[[ -n "$purl" ]] || fail "proxy did not start"

inst="$work/inst"
# run STATE SERVER [ARGS...]: a run with key 1 pinned and its record in STATE.
run() {
  local state=$1 server=$2
  "$update_bin" --json --server="$server" --dir="$inst" --release-state="$state" "${@:3}" \
    >"$work/run.json" 2>"$work/run.log"
}
last_is() { tail -1 "$work/run.json" | grep -q "\"stage\":\"$1\"" || fail "$2: did not end $1"; }

# 1. Straight from the server: signed, installed, recorded.
run "$work/state.json" "$url" --release-key="$key1" || fail "signed install exited $?"
last_is ready "signed install"
diff -r "$game" "$inst" >/dev/null || fail "installed tree differs from the server's"
grep -q '"serial":2' "$work/state.json" || fail "serial 2 not recorded: $(cat "$work/state.json")"

# 2. The attacks, each on a folder that lacks one file, so that a package is
# fetched; the first of the manifest's files, so it is the package's first.
victim=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["files"][0]["path"])' \
  "$work/rel2/manifest.json")
rm "$inst/$victim"
snapshot "$inst" >"$work/before"
cp "$work/state.json" "$work/state.base"
attack() {
  local mode=$1 message=$2 keyed=$3
  echo "$mode" >"$work/mode"
  cp "$work/state.base" "$work/state.json"
  local args=()
  [[ $keyed == keyed ]] && args=(--release-key="$key1")
  local code=0
  run "$work/state.json" "$purl" "${args[@]}" || code=$?
  [[ $code == 1 ]] || fail "$mode ($keyed): exit $code, expected 1"
  [[ $(grep -c '"stage":"error"' "$work/run.json") == 1 ]] || fail "$mode: not one error status"
  last_is error "$mode ($keyed)"
  tail -1 "$work/run.json" | grep -q "\"message\":\"$message" ||
    fail "$mode ($keyed): expected \"$message\", got $(tail -1 "$work/run.json")"
  snapshot "$inst" | cmp -s - "$work/before" || fail "$mode ($keyed): the game folder changed"
  [[ -z $(find "$inst" -name 'evil.dll' -o -name 'GameUpdate.zip' -o -name '.vorn-*') ]] ||
    fail "$mode ($keyed): left files behind: $(find "$inst" -name 'evil.dll' -o -name '.vorn-*')"
  cmp -s "$work/state.json" "$work/state.base" || fail "$mode ($keyed): the record changed"
  echo "refused: ${mode##*/} ($keyed): $(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["message"])' "$(tail -1 "$work/run.json")")"
}
installing="ติดตั้งไฟล์ไม่สำเร็จ"
attack swap "$installing" keyed
attack evil "$installing" keyed
attack nosig "ไม่พบลายเซ็นของอัปเดต" keyed
attack "release:$work/rel1" "อัปเดตนี้เก่ากว่าที่ติดตั้งอยู่" keyed
attack "release:$work/other" "อัปเดตนี้ไม่ใช่ของเกมนี้" keyed
attack "release:$work/expired" "อัปเดตหมดอายุแล้ว" keyed
attack "release:$work/unknown" "ลายเซ็นของอัปเดตไม่ถูกต้อง" keyed
# Without a key, over /check: the package is still held to its request.
attack swap "$installing" unkeyed
attack evil "$installing" unkeyed

# 3. The same run through the proxy, untouched, repairs the folder.
echo pass >"$work/mode"
run "$work/state.json" "$purl" --release-key="$key1" || fail "run through the proxy exited $?"
last_is ready "run through the proxy"
diff -r "$game" "$inst" >/dev/null || fail "repaired tree differs from the server's"

# 4. Key rotation: 10 by key 1 names key 2; 11 by key 2 alone; 12 by neither.
resign "$work/rot10" "$work/k1.key" 10 $((now + 30 * 86400)) ostrel "$key2"
resign "$work/rot11" "$work/k2.key" 11 $((now + 30 * 86400)) ostrel
resign "$work/rot12" "$work/unknown.key" 12 $((now + 30 * 86400)) ostrel
rotate() {
  echo "release:$work/$1" >"$work/mode"
  local code=0
  run "$work/rot.json" "$purl" --release-key="$key1" || code=$?
  last_is "$2" "rotation $1"
  [[ $2 == error ]] && { tail -1 "$work/run.json" | grep -q "\"message\":\"$3" ||
    fail "rotation $1: expected \"$3\", got $(tail -1 "$work/run.json")"; }
  return 0
}
cp "$work/state.base" "$work/rot.json"
rotate rot11 error "ลายเซ็นของอัปเดตไม่ถูกต้อง"  # key 2 is not trusted yet
rotate rot10 ready
grep -q "\"named_by\":\"$key1\"" "$work/rot.json" || fail "key 2 not recorded: $(cat "$work/rot.json")"
rotate rot11 ready
rotate rot12 error "ลายเซ็นของอัปเดตไม่ถูกต้อง"
rotate rel2 error "อัปเดตนี้เก่ากว่าที่ติดตั้งอยู่"  # key 1's older release, after the rotation
rotate rot10 error "อัปเดตนี้เก่ากว่าที่ติดตั้งอยู่"
echo "signed update test: all attacks refused, rotation accepted"
