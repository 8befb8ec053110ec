#!/usr/bin/env bash
# vorn-release as an operator uses it, and its files against Debian's minisign:
#   - keygen writes NAME.key (0600) and NAME.pub, and never overwrites either;
#   - make signs a release that verify accepts, and refuses a serial that is
#     not above the one already in the release folder (keeping the old files);
#   - verify --root finds a changed, a missing and an added file;
#   - a tampered manifest or a foreign key fails verify;
#   - interop: minisign -V accepts our signature; a manifest signed by
#     minisign -S (with our key file, and with a key minisign made) verifies here.
# Without minisign installed the interop part is skipped with a message.
#
# usage: release_cli_test.sh <vorn-release>
set -uo pipefail

release=$(realpath "${1:?vorn-release path}")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# expect <name> <status> <stderr regex or ""> -- command...
expect() {
  local name=$1 want=$2 err_re=$3
  shift 4
  "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
  local rc=$?
  [ "$rc" -eq "$want" ] || fail "$name: status $rc, want $want; stderr: $(head -c 600 "$tmp/err")"
  [ -z "$err_re" ] || grep -Eq -- "$err_re" "$tmp/err" || fail "$name: stderr $(head -c 400 "$tmp/err")"
}

cd "$tmp" || exit 1
mkdir -p game/data
printf 'program' >game/Ostrel.exe
printf 'options' >game/data/opt.bin
printf 'notes' >game/readme.txt
printf '[main]\nyes Ostrel.exe\nyes *.txt\n[data]\nno data/**\n' >groups.txt

# ---- keygen ----
expect "keygen" 0 "" -- "$release" keygen --out=k
[ "$(stat -c %a k.key)" = 600 ] || fail "secret key mode $(stat -c %a k.key), want 600"
pub=$(sed -n 2p k.pub)
[[ "$pub" == RW* ]] || fail "public key line: $pub"
cp k.key k.key.before
expect "keygen again" 1 "already exists" -- "$release" keygen --out=k
cmp -s k.key k.key.before || fail "keygen overwrote the secret key"
mv k.pub k.pub.saved
expect "keygen over a lone key" 1 "already exists" -- "$release" keygen --out=k
cmp -s k.key k.key.before || fail "keygen overwrote the secret key"
[ ! -e k.pub ] || fail "keygen wrote a public key beside a secret key it refused to replace"
mv k.pub.saved k.pub
expect "keygen second" 0 "" -- "$release" keygen --out=other
other=$(sed -n 2p other.pub)

# ---- make and verify ----
make() { "$release" make --root=game --groups=groups.txt --product=ostrel --key=k.key \
  --out=rel --expires=30 "$@"; }
expect "make 5" 0 "" -- make --serial=5
grep -q '"serial":5' rel/manifest.json || fail "manifest lacks its serial"
cp rel/manifest.json m5.json
expect "make same serial" 1 "not above serial 5" -- make --serial=5
expect "make lower serial" 1 "not above serial 5" -- make --serial=4
cmp -s rel/manifest.json m5.json || fail "a refused make changed the manifest"
expect "verify" 0 "" -- "$release" verify --public-key="$pub" rel --root=game --groups=groups.txt
expect "verify by .pub path" 0 "" -- "$release" verify --public-key=other.pub --public-key=k.pub rel
expect "verify foreign key" 1 "unknown key" -- "$release" verify --public-key="$other" rel
# The /check order: groups in file order, names sorted in a group.
order=$(grep -o '"path":"[^"]*"' rel/manifest.json | tr '\n' ' ')
[ "$order" = '"path":"Ostrel.exe" "path":"readme.txt" "path":"data/opt.bin" ' ] ||
  fail "file order: $order"

# The folder drifts from the release.
printf 'PROGRAM' >game/Ostrel.exe
rm game/readme.txt
printf 'evil' >game/evil.txt
expect "verify drifted folder" 1 "Ostrel.exe: CRC-32.*" -- "$release" verify --public-key="$pub" rel --root=game
grep -q "readme.txt: in the release, missing" "$tmp/err" || fail "missing file not reported"
grep -q "evil.txt: in the folder, not in the release" "$tmp/err" || fail "added file not reported"

# A tampered manifest.
sed -i 's/"size":7/"size":8/' rel/manifest.json
expect "verify tampered" 1 "does not match" -- "$release" verify --public-key="$pub" rel

# ---- command line ----
expect "no command" 64 "command is required" -- "$release"
expect "make without key" 64 "required" -- "$release" make --root=game --serial=1
expect "bad serial" 64 "serial" -- "$release" make --root=game --serial=x
expect "store URL without slash" 64 "store-url" -- make --serial=9 --store-url=https://cdn.example.com/x
expect "store URL with a space" 64 "store-url" -- make --serial=9 "--store-url=a b/"
expect "no store and a store URL" 64 "no-store" -- make --serial=9 --no-store --store-url=store/
expect "help" 0 "" -- "$release" --help
grep -q "vorn-release keygen" "$tmp/out" || fail "--help lacks the usage"

# ---- interop with minisign ----
if ! command -v minisign >/dev/null; then
  echo "SKIP: minisign is not installed (scripts/setup.sh installs it); interop not checked"
else
  printf 'program' >game/Ostrel.exe
  printf 'notes' >game/readme.txt
  rm game/evil.txt
  expect "make 6" 0 "" -- make --serial=6
  expect "minisign -V ours" 0 "" -- minisign -V -q -p k.pub -m rel/manifest.json -x rel/manifest.json.minisig
  comment=$(sed -n 's/^trusted comment: //p' rel/manifest.json.minisig)
  # minisign signs with our secret key file, with its own prehashed default.
  rm rel/manifest.json.minisig
  expect "minisign -S with our key" 0 "" -- minisign -S -s k.key -m rel/manifest.json -t "$comment"
  expect "ours verifies minisign's" 0 "" -- "$release" verify --public-key="$pub" rel --root=game --groups=groups.txt
  # A key minisign made (no password) signs here, legacy signatures verify here.
  expect "minisign -G" 0 "" -- minisign -G -W -p ms.pub -s ms.key
  expect "make with minisign's key" 0 "" -- "$release" make --root=game --product=ostrel --key=ms.key --out=rel2 --expires=1 --serial=1
  expect "minisign -V with its key" 0 "" -- minisign -V -q -p ms.pub -m rel2/manifest.json
  comment=$(sed -n 's/^trusted comment: //p' rel2/manifest.json.minisig)
  expect "minisign -S -l" 0 "" -- minisign -S -l -s ms.key -m rel2/manifest.json -t "$comment"
  expect "ours verifies legacy" 0 "" -- "$release" verify --public-key=ms.pub rel2 --root=game
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "release command line: all checks passed"
