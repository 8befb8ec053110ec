#!/usr/bin/env bash
# Publishing a release while players update: vorn-server serves a --root link
# to release 1; eight vorn-update clients install the game while the test
# publishes release 2 with the README's steps (copy to a folder of its own,
# switch the link in one step, SIGHUP). Two clients are held by a proxy
# between their first package and their later groups until the switch is
# done, two have their last package trickled across the switch, two go
# straight and two start just after the reload. Every client must end ready
# with exactly release 1 or exactly release 2 (SHA-256 of every file), or
# with one error status followed by a re-run that ends ready with exactly
# release 2; never a mix. The held and trickled clients, whose lists came
# from release 1, must get release 1 without an error: it is still kept.
# Usage: publish_test.sh VORN_SERVER VORN_UPDATE MAKE_SAMPLE_GAME PROXY
set -euo pipefail
server_bin=$1 update_bin=$2 make_game=$3 proxy_py=$4
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/client*.json; do
    [[ -e "$f" ]] && { echo "--- $(basename "$f")" >&2; tail -3 "$f" >&2; }
  done
  echo "--- proxy" >&2
  tail -40 "$work/proxy.log" >&2 || true
  echo "--- server" >&2
  grep -v ' 200 ' "$work/server.log" | tail -40 >&2 || true
  exit 1
}
# wait_for SECONDS CONDITION...: polls until the condition holds.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}
started=$SECONDS

# Release 1: the sample game. Release 2: files changed in every group, some
# with the same size (only the hash tells them apart), one added. Only files
# a run checks every time ("yes" in the groups file) change, so that a folder
# of release 1 brought up to date is exactly release 2.
python3 "$make_game" "$work/sample" --size-mb=16 >/dev/null
srv="$work/srv"
mkdir "$srv"
cp -a "$work/sample/game" "$srv/rel1"
ln -s rel1 "$srv/current"
cp -a "$work/sample/game" "$work/build2"
python3 - "$work/build2" <<'PY'
import os, sys
root = sys.argv[1]
def flip(rel, at):
    with open(os.path.join(root, rel), "r+b") as f:
        f.seek(at)
        b = f.read(1)
        f.seek(at)
        f.write(bytes([b[0] ^ 0x5A]))
flip("bin/engine.dll", 1000)                    # core, same size
with open(os.path.join(root, "readme.txt"), "ab") as f:
    f.write(b"release 2\n")                     # core, grows
flip("data/tables/part03.dat", 5)               # data, same size
with open(os.path.join(root, "data/maps/north/part00.dat"), "wb") as f:
    f.write(b"north, release 2\n" * 300)        # data, another size
with open(os.path.join(root, "data/release2.dat"), "wb") as f:
    f.write(b"new in release 2\n" * 100)        # data, added
flip("media/pack0/asset0.ogg", 5 << 20)         # media, same size, late in the package
flip("media/pack2/asset2.ogg", 0)               # media, same size
PY

"$server_bin" --root="$srv/current" --groups="$work/sample/groups.txt" --listen=127.0.0.1:0 \
  --cache-dir="$work/cache" --keep-releases=1 >"$work/server.url" 2>"$work/server.log" &
server_pid=$!
pids+=("$server_pid")
server_up() { [[ -s "$work/server.url" ]] || { kill -0 "$server_pid" 2>/dev/null && return 1; fail "server exited"; }; }
wait_for 60 server_up || fail "server did not start"
url=$(head -1 "$work/server.url")
port=${url#http://127.0.0.1:}
port=${port%%/*}
prefix=/${url#http://127.0.0.1:*/}
curl -sf "$url/check" >"$work/check1" || fail "no /check from release 1"

python3 "$proxy_py" "$port" "$work" hold hold slow slow >"$work/proxy.ports" 2>"$work/proxy.log" &
pids+=($!)
proxy_up() { [[ $(wc -l <"$work/proxy.ports") == 4 ]]; }
wait_for 30 proxy_up || fail "proxy did not start"
mapfile -t proxy_ports <"$work/proxy.ports"

declare -A client_pid
# start_client N URL
start_client() {
  "$update_bin" --json --server="$2" --dir="$work/inst$1" >"$work/client$1.json" 2>"$work/client$1.err" &
  client_pid[$1]=$!
  pids+=($!)
}
for i in 0 1 2 3; do start_client "$i" "http://127.0.0.1:${proxy_ports[$i]}$prefix"; done
start_client 4 "$url"
start_client 5 "$url"

# Publish once the held clients wait for their second group and the slow
# ones are inside their last package.
wait_for 90 test -e "$work/held.0" -a -e "$work/held.1" -a -e "$work/trickle.2" -a -e "$work/trickle.3" ||
  fail "the proxied clients did not reach their later groups"
cp -a "$work/build2" "$srv/rel2"
(cd "$srv" && ln -sfn rel2 current.new && mv -T current.new current)
kill -HUP "$server_pid"
start_client 6 "$url"
start_client 7 "$url"
# The switch is done when /check gives the new list.
switched() {
  curl -sf "$url/check" >"$work/check2" && ! cmp -s "$work/check1" "$work/check2"
}
wait_for 60 switched || fail "the server still lists release 1 a minute after SIGHUP"
touch "$work/switched"

# Each client's end: ready or error (a run that printed anything else failed).
declare -A ended
for i in 0 1 2 3 4 5 6 7; do
  end=$((SECONDS + 120))
  while kill -0 "${client_pid[$i]}" 2>/dev/null && ((SECONDS < end)); do sleep 0.1; done
  kill -0 "${client_pid[$i]}" 2>/dev/null && fail "client $i still running after 2 minutes"
  wait "${client_pid[$i]}" || true
  ended[$i]=$(tail -1 "$work/client$i.json" | python3 -c 'import json,sys; print(json.loads(sys.stdin.read())["stage"])' 2>/dev/null || echo none)
done

# which DIR: "rel1", "rel2" or what differs from the nearer release.
which_release() {
  python3 - "$1" "$srv/rel1" "$srv/rel2" <<'PY'
import hashlib, os, sys
def tree(root):
    out = {}
    for d, _, fs in os.walk(root):
        for f in fs:
            p = os.path.join(d, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, root)] = hashlib.sha256(fh.read()).hexdigest()
    return out
got = tree(sys.argv[1])
diffs = []
for name, rel in (("rel1", sys.argv[2]), ("rel2", sys.argv[3])):
    want = tree(rel)
    if got == want:
        print(name)
        sys.exit(0)
    diffs.append([k for k in sorted(set(got) | set(want)) if got.get(k) != want.get(k)])
print("a mix: %d file(s) differ from release 1 (%s), %d from release 2 (%s)" % (
    len(diffs[0]), ", ".join(diffs[0][:4]), len(diffs[1]), ", ".join(diffs[1][:4])))
PY
}

summary=()
for i in 0 1 2 3 4 5 6 7; do
  errors=$(grep -c '"stage":"error"' "$work/client$i.json" || true)
  case ${ended[$i]} in
    ready)
      [[ $errors == 0 ]] || fail "client $i: ready after an error status"
      got=$(which_release "$work/inst$i")
      [[ $got == rel[12] ]] || fail "client $i ended ready with $got"
      if ((i < 4)) && [[ $got != rel1 ]]; then
        fail "client $i (list of release 1, still kept) ended with $got"
      fi
      summary+=("$i:$got")
      ;;
    error)
      ((i >= 4)) || fail "client $i (list of release 1, still kept) ended in error: $(tail -1 "$work/client$i.json")"
      [[ $errors == 1 ]] || fail "client $i: $errors error statuses"
      "$update_bin" --json --server="$url" --dir="$work/inst$i" >"$work/client$i.rerun.json" 2>&1 ||
        fail "client $i: re-run exited $?"
      got=$(which_release "$work/inst$i")
      [[ $got == rel2 ]] || fail "client $i: re-run after an error ended with $got"
      summary+=("$i:error,rel2")
      ;;
    *) fail "client $i ended with stage ${ended[$i]}" ;;
  esac
done

# The operator's next step: release 1's folder brought up to date is
# release 2, and a first install now gets release 2.
"$update_bin" --json --server="$url" --dir="$work/inst0" >"$work/client0.next.json" ||
  fail "release 1 to 2 update exited $?"
[[ $(which_release "$work/inst0") == rel2 ]] || fail "release 1 brought up to date is not release 2"
"$update_bin" --json --server="$url" --dir="$work/inst8" >"$work/client8.json" || fail "fresh install exited $?"
[[ $(which_release "$work/inst8") == rel2 ]] || fail "a fresh install after the switch is not release 2"

echo "publish: ok (${summary[*]}) in $((SECONDS - started)) s"
