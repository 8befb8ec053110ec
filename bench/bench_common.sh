# Shared by the bench scripts: builds the driver and times commands.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$HERE")

# bench_build TARGET...: builds the targets in a Release tree without the
# launcher's window ($VORN_BENCH_BUILD, default build-bench) and prints it.
bench_build() {
  local build=${VORN_BENCH_BUILD:-$ROOT/build-bench}
  cmake -S "$ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_SHELL=OFF \
    -DVORN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 --target "$@" >/dev/null
  echo "$build"
}

# tools_build TARGET...: $VORN_TOOLS_BUILD when given (its tools already
# built), else bench_build of the targets.
tools_build() {
  if [ -n "${VORN_TOOLS_BUILD:-}" ]; then
    echo "$VORN_TOOLS_BUILD"
  else
    bench_build "$@"
  fi
}

# shell_build TARGET...: the launcher's tree ($VORN_BENCH_SHELL_BUILD as it is
# configured, else a Release tree of its own) with the targets brought up to
# date, printed. A tree configured without the window is refused: make takes
# a vorn-launcher left in it from an earlier configuration for up to date.
shell_build() {
  local build=${VORN_BENCH_SHELL_BUILD:-}
  if [ -z "$build" ]; then
    build=$ROOT/build-bench-shell
    cmake -S "$ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=OFF >/dev/null
  fi
  if grep -q '^VORN_BUILD_SHELL:BOOL=OFF$' "$build/CMakeCache.txt" 2>/dev/null; then
    echo "$build is configured without the launcher's window (VORN_BUILD_SHELL=OFF)" >&2
    return 1
  fi
  cmake --build "$build" -j2 --target "$@" >/dev/null
  echo "$build"
}

# The driver: $VORN_BENCH when given, else built in a Release tree.
bench_driver() {
  if [ -n "${VORN_BENCH:-}" ]; then
    echo "$VORN_BENCH"
    return
  fi
  echo "$(bench_build vorn_bench plain_reader read_floor nosync)/bench/vorn_bench"
}

# Python of the system when present: version-manager shims start slowly.
bench_python() {
  if [ -x /usr/bin/python3 ]; then echo /usr/bin/python3; else echo python3; fi
}

now_ns() { date +%s%N; }

# best_of N SETUP CMD...: runs SETUP (not timed) and CMD N times; prints the
# fastest CMD time in seconds.
best_of() {
  local n=$1 setup=$2
  shift 2
  local best=""
  for ((i = 0; i < n; i++)); do
    eval "$setup"
    local s e
    s=$(now_ns)
    "$@"
    e=$(now_ns)
    local t=$((e - s))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  awk -v t="$best" 'BEGIN { printf "%.3f\n", t / 1e9 }'
}

# timed SETUP CMD...: runs SETUP (not timed), then CMD once; prints
# "wall cpu" in seconds, cpu being the user + system time of CMD and all its
# threads and children. On a shared machine the CPU time is the steadier
# figure: waiting for a core counts in the wall time only.
timed() {
  local timed_setup=$1
  shift
  eval "$timed_setup"
  # (Local names start with "timed_": the command may use any other.)
  local timed_t TIMEFORMAT='%3R %3U %3S'
  timed_t=$( { time "$@" >/dev/null 2>&1; } 2>&1)
  awk -v r="${timed_t%% *}" -v rest="${timed_t#* }" \
    'BEGIN { split(rest, a, " "); printf "%.3f %.3f\n", r, a[1] + a[2] }'
}

# Splits the "wall cpu" pairs of timed into the arrays named by $1 (wall) and
# $2 (cpu): take WALLS CPUS "$(timed ...)".
take() {
  local -n walls=$1 cpus=$2
  walls+=("${3%% *}")
  cpus+=("${3#* }")
}

load_average() { cut -d' ' -f1-3 /proc/loadavg; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }

# median T...: the middle of the given times (the lower middle for an even count).
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# gbps BYTES SECONDS: decimal gigabytes per second.
gbps() { awk -v b="$1" -v t="$2" 'BEGIN { printf "%.2f\n", b / t / 1e9 }'; }

# measure SETUP FUNCTION...: RUNS rounds; in each, every FUNCTION runs once, in
# turn, after SETUP, so a busy moment of the machine hits all of them alike.
# Fills the global associative arrays wall and cpu with the medians and runs
# with every wall time, keyed by function name.
declare -A wall cpu runs
measure() {
  local measure_setup=$1
  shift
  local -A measure_w measure_c
  local measure_r measure_f measure_t
  for ((measure_r = 0; measure_r < RUNS; measure_r++)); do
    for measure_f; do
      measure_t=$(timed "$measure_setup" "$measure_f")
      measure_w[$measure_f]+="${measure_t%% *} "
      measure_c[$measure_f]+="${measure_t#* } "
    done
  done
  for measure_f; do
    # shellcheck disable=SC2086 # the lists are words on purpose
    wall[$measure_f]=$(median ${measure_w[$measure_f]})
    # shellcheck disable=SC2086
    cpu[$measure_f]=$(median ${measure_c[$measure_f]})
    runs[$measure_f]=${measure_w[$measure_f]% }
  done
}

# row WIDTH LABEL FUNCTION: one line of medians for BYTES=$bytes.
row() {
  printf "%-${1}s %7s s  %6s GB/s  cpu %6s s   runs: %s\n" "$2" "${wall[$3]}" \
    "$(gbps "$bytes" "${wall[$3]}")" "${cpu[$3]}" "${runs[$3]}"
}

# wait_line FILE: the first line of FILE once something (a server's address)
# is written there, waiting up to 20 s.
wait_line() {
  for _ in $(seq 1 400); do
    [ -s "$1" ] && break
    sleep 0.05
  done
  head -1 "$1"
}

# settled PID: waits until the process has used next to no CPU for half a
# second (at most a minute), as a server is once its start-up work (hashing
# the game, its compression pass) is done: steady operation, for both sides.
settled() {
  local last now idle=0
  last=$(awk '{print $14 + $15}' "/proc/$1/stat")
  for _ in $(seq 1 600); do
    sleep 0.1
    now=$(awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null) || return 0
    if ((now - last <= 0)); then idle=$((idle + 1)); else idle=0; fi
    last=$now
    ((idle >= 5)) && return 0
  done
}

# behind_relay URL: sets url to URL with its host and port replaced by those
# of a new bench/throttle_relay.py in front of them (RATE_MBPS MB/s, 0: no limit;
# bytes sent to clients counted in $work/count). The relay's process id goes
# into pids; its log is $work/relay.log.
behind_relay() {
  local hostport=${1#http://}
  hostport=${hostport%%/*}
  rm -f "$work/relay.url"
  "$(bench_python)" "$HERE/throttle_relay.py" "${hostport%:*}" "${hostport#*:}" \
    $((RATE_MBPS * 1000000)) "$work/count" >"$work/relay.url" 2>"$work/relay.log" &
  pids+=($!)
  # shellcheck disable=SC2034 # url is the caller's
  url=${1/$hostport/$(wait_line "$work/relay.url")}
}
