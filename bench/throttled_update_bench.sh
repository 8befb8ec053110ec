#!/usr/bin/env bash
# Updates over a limited link, where installing should hide under the
# download: vorn-server behind a throttling relay on loopback (50 MB/s by
# default), and
#  1. a whole `vorn-update` run into an empty folder (version check, file
#     list, change detection, download, install) against `curl -o` of the
#     same package alone through the same relay, alternated, medians;
#  2. the peak extra disk of one such run into an empty folder and of one
#     update of that install to a second version in which a third of the
#     files, the largest among them, have new content, beside the size of the
#     largest file. Both end checked: the folder is exactly the served game,
#     nothing of the updater's is left in it.
# usage: bench/throttled_update_bench.sh [game MiB, default 512] [files, default 2000]
# VORN_TOOLS_BUILD=<build dir with tools> skips the build; RUNS sets the
# repetitions (default 3); RATE_MBPS the relay's limit in MB/s (0: none).
set -euo pipefail
# shellcheck source=bench_common.sh source-path=SCRIPTDIR
source "$(dirname "$0")/bench_common.sh"
SIZE_MB=${1:-512}
FILES=${2:-2000}
RUNS=${RUNS:-3}
RATE_MBPS=${RATE_MBPS:-50}

build=$(tools_build vorn-server vorn-update)
server_bin=$build/tools/vorn-server/vorn-server
update_bin=$build/tools/vorn-update/vorn-update
py=$(bench_python)

work=$(mktemp -d /tmp/vorn-bench-throttled-XXXXXX)
pids=()
url=""  # set by behind_relay
sampler=""
stop_all() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  pids=()
}
cleanup() {
  if [ -n "$sampler" ]; then kill "$sampler" 2>/dev/null || true; wait "$sampler" 2>/dev/null || true; fi
  stop_all
  rm -rf "$work"
}
trap cleanup EXIT

# Version 1 of the game, and version 2: a copy in which every third file by
# size, starting with the largest, has new content of the same size and kind
# (random bytes stay random; text and binary are rotated by half and their
# first bytes changed, so they compress as before).
"$py" "$HERE/make_sample.py" "$work/v1" "$work/manifest" "$SIZE_MB" "$FILES"
printf '[one]\nyes data1/**\n[two]\nyes data2/**\n[three]\nyes data3/**\n' >"$work/groups.txt"
cp -r "$work/v1" "$work/v2"
"$py" - "$work/v2" <<'PY'
import os, sys
root = sys.argv[1]
files = []
for d, _, names in os.walk(root):
    files += [os.path.join(d, n) for n in names]
files.sort(key=lambda p: (-os.path.getsize(p), p))
for p in files[::3]:
    data = open(p, "rb").read()
    if p.endswith(".bin"):
        new = os.urandom(len(data))
    else:
        half = len(data) // 2
        new = os.urandom(min(16, len(data))) + (data[half:] + data[:half])[16:]
    with open(p, "wb") as f:
        f.write(new)
PY

# serve N: vorn-server with version N behind a fresh relay; sets url (through
# the relay) and direct (the server itself). One whole package is then fetched
# directly, so the server's background compression is done and its cache
# filled before anything is measured, as in steady operation.
serve() {
  stop_all
  "$server_bin" --root="$work/v$1" --groups="$work/groups.txt" --cache-dir="$work/cache" \
    --listen=127.0.0.1:0 >"$work/server.url" 2>"$work/server.log" &
  pids+=($!)
  direct=$(wait_line "$work/server.url")
  [ -n "$direct" ] || { echo "vorn-server did not start" >&2; cat "$work/server.log" >&2; exit 1; }
  behind_relay "$direct"
  curl -fsS "$direct/check" | "$py" -c \
    'import json,sys; print(json.dumps([e for g in json.load(sys.stdin) for e in g]))' >"$work/all.json"
  curl -fsS -o /dev/null -X POST -H 'Content-Type: application/json' \
    --data-binary @"$work/all.json" "$direct/zip"
}

# exact N: the install is version N, byte for byte, with nothing else in it.
exact() {
  if ! diff -r "$work/v$1" "$work/inst" >"$work/diff.txt" 2>&1; then
    echo "the install is not version $1:" >&2
    head -20 "$work/diff.txt" >&2
    exit 1
  fi
}

update() {
  # A failed run must say why, not end the script in silence (set -e).
  local rc=0
  "$update_bin" --json --server="$url" --dir="$work/inst" >"$work/run.json" 2>"$work/run.log" || rc=$?
  tail -1 "$work/run.json" | grep -q '"stage":"ready"' || {
    echo "update did not end ready (exit $rc)" >&2
    tail -3 "$work/run.json" >&2
    tail -5 "$work/run.log" >&2
    exit 1
  }
}

# Disk in use under a folder, sampled every 20 ms while a command runs: the
# allocated blocks (st_blocks * 512) of everything in it, temporaries, chunk
# cache and a package written whole included. "Extra" is the peak of that sum
# minus the larger of the folder's use before and after the run: the free
# space an update needs beyond what the game itself takes before or after.
# Also the peak of the bytes in names that are not the game's (temporaries
# and the like), with those names at that moment.
cat >"$work/sampler.py" <<'PY'
import json, os, sys, time
root, names_file, stop_file, out = sys.argv[1:5]
game = set(open(names_file).read().split("\n"))
def sample():
    total = other = 0
    others = []
    stack = [root]
    while stack:
        d = stack.pop()
        try:
            it = list(os.scandir(d))
        except OSError:
            continue
        for e in it:
            try:
                st = e.stat(follow_symlinks=False)
            except OSError:
                continue
            used = st.st_blocks * 512
            total += used
            if e.is_dir(follow_symlinks=False):
                stack.append(e.path)
            elif os.path.relpath(e.path, root) not in game:
                other += used
                others.append((used, os.path.relpath(e.path, root)))
    return total, other, others
first = sample()[0]
open(out + ".ready", "w").close()
peak = first
peak_other, at_peak_other, samples = 0, [], 0
while True:
    done = os.path.exists(stop_file)
    total, other, others = sample()
    samples += 1
    peak = max(peak, total)
    if other > peak_other:
        others.sort(reverse=True)
        peak_other, at_peak_other = other, ["%s %.1f MiB" % (n, u / 1048576) for u, n in others[:3]]
        if len(others) > 3:
            at_peak_other.append("%d more" % (len(others) - 3))
    if done:
        break
    time.sleep(0.02)
json.dump({"before": first, "after": total, "peak": peak, "extra": peak - max(first, total),
           "peak_other": peak_other, "other_names": at_peak_other, "samples": samples},
          open(out, "w"))
PY

# What vorn-update logs when it could not install a package as it arrived
# and fetches it whole instead (written to disk first, then installed).
whole_note='fetching it whole'

# sampled NAME N: one update of the install to version N under the sampler;
# writes $work/NAME.json.
sampled() {
  (cd "$work/v$2" && find . -type f -printf '%P\n') >"$work/names"
  rm -f "$work/stop" "$work/$1.json.ready"
  mkdir -p "$work/inst"
  "$py" "$work/sampler.py" "$work/inst" "$work/names" "$work/stop" "$work/$1.json" &
  sampler=$!
  for _ in $(seq 1 400); do [ -e "$work/$1.json.ready" ] && break; sleep 0.05; done
  update
  touch "$work/stop"
  wait "$sampler"
  sampler=""
  exact "$2"
  if grep -q "$whole_note" "$work/run.log"; then
    grep "$whole_note" "$work/run.log" >"$work/$1.whole"
  fi
}

serve 1
package_bytes=0
run_peer() {
  curl -fsS -o "$work/package.zip" -X POST -H 'Content-Type: application/json' \
    --data-binary @"$work/all.json" "$url/zip"
}
run_vorn() { "$update_bin" --server="$url" --dir="$work/inst" >/dev/null 2>"$work/update.log"; }
fresh() {
  rm -rf "$work/inst" "$work/package.zip"
  mkdir -p "$work/inst"
  sync
}

# Both must do their work: the first of each is checked.
fresh
run_peer
package_bytes=$(stat -c %s "$work/package.zip")
update
exact 1

echo "load average before: $(load_average)"
w_peer=() c_peer=() w_vorn=() c_vorn=()
# A run that fails would look fast: each is checked (cheaply) after its clock.
files_bytes() { find "$1" -type f -printf '%s\n' | awk '{ n++; s += $1 } END { print n + 0, s + 0 }'; }
game_files=$(files_bytes "$work/v1")
whole_runs=()
for ((r = 1; r <= RUNS; r++)); do
  take w_peer c_peer "$(timed fresh run_peer)"
  [ "$(stat -c %s "$work/package.zip" 2>/dev/null)" = "$package_bytes" ] ||
    { echo "curl run $r did not fetch the package" >&2; exit 1; }
  take w_vorn c_vorn "$(timed fresh run_vorn)"
  [ "$(files_bytes "$work/inst")" = "$game_files" ] ||
    { echo "vorn-update run $r did not install the game:" >&2; tail -5 "$work/update.log" >&2; exit 1; }
  if grep -q "$whole_note" "$work/update.log"; then whole_runs+=("$r"); fi
done

# Peak extra disk: into an empty folder, then version 1 to version 2.
rm -rf "$work/inst"
sync
sampled fresh 1
serve 2
sync
sampled changed 2
echo "load average after:  $(load_average)"

game_bytes=$(du -sb "$work/v1" | cut -f1)
m_peer=$(median "${w_peer[@]}") m_vorn=$(median "${w_vorn[@]}")
cm_peer=$(median "${c_peer[@]}") cm_vorn=$(median "${c_vorn[@]}")
echo "game: $(awk -v b="$game_bytes" 'BEGIN { printf "%.0f MiB", b / 1048576 }') in $FILES files," \
  "package $package_bytes bytes; relay limit: $RATE_MBPS MB/s (0: none); runs: $RUNS"
echo "curl -o (package only): ${m_peer} s (cpu ${cm_peer} s)   runs: ${w_peer[*]}"
echo "vorn-update (whole):    ${m_vorn} s (cpu ${cm_vorn} s)   runs: ${w_vorn[*]}"
echo "vorn-update / curl -o: $(ratio "$m_vorn" "$m_peer")x (goal <= 1.1x)"
if ((${#whole_runs[@]})); then
  echo "  vorn-update runs that fetched a package whole after a failed try to install it as it arrived: ${whole_runs[*]}"
fi

largest() { find "$work/v$1" -type f -printf '%s\n' | sort -n | tail -1; }
report() {
  "$py" - "$work/$1.json" "$2" "$3" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
big, label = int(sys.argv[2]), sys.argv[3]
mib = lambda b: b / 1048576
print("%s: peak extra disk %.1f MiB (folder %.1f -> %.1f MiB, peak %.1f MiB, %d samples); "
      "largest file %.1f MiB (goal <= largest file + 64 MiB = %.1f MiB)"
      % (label, mib(r["extra"]), mib(r["before"]), mib(r["after"]), mib(r["peak"]), r["samples"],
         mib(big), mib(big) + 64))
print("  largest use by names not the game's: %.1f MiB%s"
      % (mib(r["peak_other"]), (" (" + ", ".join(r["other_names"]) + ")") if r["other_names"] else ""))
PY
}
# The goal is for the path that installs as the package arrives; a run that
# fell back to fetching a package whole says so.
path() {
  if [ -e "$work/$1.whole" ]; then
    echo "  NOT the streaming path throughout: $(head -1 "$work/$1.whole")"
  fi
}
report fresh "$(largest 1)" "into an empty folder"
path fresh
changed_files=$({ diff -rq "$work/v1" "$work/v2" || true; } | wc -l)
report changed "$(largest 2)" "version 1 -> 2 ($changed_files files changed, the largest among them)"
path changed
echo "both installs exact, no temporaries left"
