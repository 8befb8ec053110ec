#!/usr/bin/env bash
# The three programs' command lines, as a script writer or player meets them:
#   - vorn-update and vorn-server refuse a bad argument with status 64 before
#     doing anything (no folder touched, nothing listening);
#   - all three answer --version and --help with status 0, the launcher
#     without opening a window (it runs here without a display);
#   - vorn-update without --dir takes its own folder only beside Ostrel.exe;
#   - the launcher in a folder the user cannot write to creates and uses the
#     per-user data folder; in a writable one it uses its own folder.
# The permission cases run as the unprivileged user "nobody" (as root, via
# setpriv) and fail if they still find themselves root.
#
# usage: command_line_test.sh <vorn-launcher|-> <vorn-server> <vorn-update>
set -uo pipefail

launcher=${1:?launcher path or -}
server=${2:?vorn-server path}
update=${3:?vorn-update path}

# The test changes folders: take the programs by absolute path.
[ "$launcher" = "-" ] || launcher=$(realpath "$launcher")
server=$(realpath "$server")
update=$(realpath "$update")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
refused_url=http://127.0.0.1:9/download

# expect <name> <status> <stdout regex or ""> <stderr regex or ""> -- command...
expect() {
  local name=$1 want=$2 out_re=$3 err_re=$4
  shift 5
  "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
  local rc=$?
  [ "$rc" -eq "$want" ] || fail "$name: status $rc, want $want; stderr: $(head -c 400 "$tmp/err")"
  [ -z "$out_re" ] || grep -Eq -- "$out_re" "$tmp/out" || fail "$name: stdout $(head -c 300 "$tmp/out")"
  [ -z "$err_re" ] || grep -Eq -- "$err_re" "$tmp/err" || fail "$name: stderr $(head -c 300 "$tmp/err")"
}

version_re='^vorn-[a-z]+ [0-9]+\.[0-9]+\.[0-9]+( \(git [0-9a-f]+\))?$'
mkdir "$tmp/work"
cd "$tmp/work" || exit 1

# ---- vorn-update ----
expect "update --version" 0 "$version_re" "" -- "$update" --version
expect "update --help" 0 "^Usage: vorn-update" "" -- "$update" --help
usage_re='^Usage: vorn-update \['
for bad in --dri=x --verbose -dir=x --DIR=x --dir --dir= --server= --server=ftp://h x; do
  expect "update $bad" 64 "" "$usage_re" -- "$update" "--dir=$tmp/work/g" "$bad"
  [ "$(wc -l <"$tmp/err")" -eq 2 ] || fail "update $bad: want one error line and one usage line"
done
[ ! -e "$tmp/work/g" ] || fail "a refused command line created the game folder"
# Without --dir, in a folder without the game: refused, nothing written there.
mkdir "$tmp/bare" && cp "$update" "$tmp/bare/vorn-update"
expect "update beside no game" 64 "" "pass --dir" -- "$tmp/bare/vorn-update" --server=$refused_url
[ "$(ls -A "$tmp/bare")" = "vorn-update" ] || fail "refused run wrote into its folder: $(ls -A "$tmp/bare")"
# Beside the game it runs on its own folder (the refused server makes it end with 1).
mkdir "$tmp/shipped" && cp "$update" "$tmp/shipped/vorn-update" && echo MZ >"$tmp/shipped/Ostrel.exe"
expect "update beside the game" 1 "" "updating $tmp/shipped from" -- \
  "$tmp/shipped/vorn-update" --server=$refused_url

# ---- vorn-server ----
expect "server --version" 0 "$version_re" "" -- "$server" --version
expect "server --help" 0 "^Usage: vorn-server" "" -- "$server" --help
for bad in --bogus=1 --root --threads=0 --listen=nowhere; do
  expect "server $bad" 64 "" "^Usage: vorn-server" -- "$server" "--root=$tmp/work" --listen=127.0.0.1:0 "$bad"
done
expect "server without --root" 64 "" "--root=DIR is required" -- "$server"
# Start-up failures from the environment end with status 1 and one clear line,
# never an abort. Each case fails before listening, so none of them stays up.
echo data >"$tmp/work/plain"
while IFS='|' read -r name err_re env_set args; do
  # shellcheck disable=SC2086  # args and env_set are word lists on purpose
  expect "server $name" 1 "" "$err_re" -- timeout 20 env $env_set "$server" --listen=127.0.0.1:0 $args
done <<EOF
TMPDIR missing|temporary folder .*$tmp/none.*No such file.*--cache-dir|TMPDIR=$tmp/none|--root=$tmp/work
TMPDIR a file|temporary folder .*$tmp/work/plain.*Not a directory|TMPDIR=$tmp/work/plain|--root=$tmp/work
cache dir a file|--cache-dir: .*plain|TMPDIR=$tmp|--root=$tmp/work --cache-dir=$tmp/work/plain
root missing|$tmp/none|TMPDIR=$tmp|--root=$tmp/none
EOF

# ---- vorn-launcher ----
if [ "$launcher" != "-" ]; then
  for arg in --version --help; do
    re=$version_re
    [ "$arg" = --help ] && re="^Usage: vorn-launcher"
    # No display: a window attempt would end with status 1.
    expect "launcher $arg" 0 "$re" "" -- env -u DISPLAY -u WAYLAND_DISPLAY "$launcher" --bogus "$arg"
  done

  # Default game folder, as an unprivileged user.
  as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  fi
  # shellcheck disable=SC2016  # expanded by the inner shell, as the dropped user
  "${as_user[@]}" sh -c '[ "$(id -u)" -ne 0 ]' || fail "permission cases would run as root"
  home="$tmp/home"
  mkdir -p "$home" "$tmp/sysbin" "$tmp/userbin"
  cp "$launcher" "$tmp/sysbin/vorn-launcher"
  cp "$launcher" "$tmp/userbin/vorn-launcher"
  if [ "$(id -u)" -eq 0 ]; then
    chown nobody:nogroup "$home" "$tmp/userbin"
  else
    chmod a-w "$tmp/sysbin"
  fi
  # run_launcher <exe> <XDG_DATA_HOME or ""> [args...]: no display, so it ends
  # with status 1 right after reading its command line.
  run_launcher() {
    local exe=$1 xdg=$2
    shift 2
    local envs=(env -i "HOME=$home" "PATH=/usr/bin:/bin" "ASAN_OPTIONS=$ASAN_OPTIONS")
    [ -n "$xdg" ] && envs+=("XDG_DATA_HOME=$xdg")
    (cd "$home" && "${as_user[@]}" "${envs[@]}" "$exe" --server=$refused_url "$@") >/dev/null 2>&1
  }
  # name | program folder | XDG_DATA_HOME | extra argument | folder that must appear | folder that must not
  while IFS='|' read -r name bin xdg extra want notwant; do
    rm -rf "$home/.local" "$home/xdg"
    run_launcher "$tmp/$bin/vorn-launcher" "$xdg" ${extra:+"$extra"}
    [ -z "$want" ] || [ -d "$want" ] || fail "launcher, $name: $want was not created"
    [ -z "$notwant" ] || [ ! -e "$notwant" ] || fail "launcher, $name: $notwant was created"
  done <<CASES
read-only folder, XDG_DATA_HOME set|sysbin|$home/xdg||$home/xdg/VornOstrel|$home/.local
read-only folder, no XDG_DATA_HOME|sysbin|||$home/.local/share/VornOstrel|
read-only folder, relative XDG_DATA_HOME|sysbin|rel||$home/.local/share/VornOstrel|$home/rel
writable folder keeps its own|userbin|$home/xdg|||$home/xdg
explicit --dir creates nothing|sysbin|$home/xdg|--dir=$home/game||$home/xdg
CASES
fi

if [ "$failures" -ne 0 ]; then
  echo "command line: $failures failure(s)" >&2
  exit 1
fi
echo "command line: ok"
