#!/usr/bin/env bash
# Runs a test as an unprivileged user when it is started as root, so that
# permission cases meet the refusals a player's account meets (root writes
# read-only files and folders, which makes such cases pass for the wrong
# reason). Started by anyone else, the test simply runs as that user.
#
# Usage: run_unprivileged.sh [--copy PATH]... [--copy-env NAME PATH]... -- COMMAND [ARG]...
#   --copy PATH           copy PATH to a folder the user can read; every ARG
#                         (and COMMAND) equal to PATH is replaced by the copy
#   --copy-env NAME PATH  copy PATH the same way and set NAME to the copy
# Copies are needed because the build and source folders may live where the
# user cannot enter (a clone under /root, mode 0700).
#
# The user is $VORN_TEST_USER (default nobody) with its primary group and no
# others. HOME and the XDG folders point into a fresh folder of its own, the
# working folder is the staging folder, TMPDIR is /tmp.
set -euo pipefail

copies=()
envs=()
while [[ $# -gt 0 && $1 != -- ]]; do
  case $1 in
    --copy) copies+=("$2"); shift 2 ;;
    --copy-env) envs+=("$2"); copies+=("$3"); envs+=("$3"); shift 3 ;;
    *) echo "run_unprivileged.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ $# -gt 1 && $1 == -- ]] || { echo "usage: run_unprivileged.sh [--copy PATH]... -- COMMAND [ARG]..." >&2; exit 2; }
shift

if [[ $(id -u) != 0 ]]; then
  for ((i = 0; i < ${#envs[@]}; i += 2)); do export "${envs[i]}=${envs[i + 1]}"; done
  exec "$@"
fi

user=${VORN_TEST_USER:-nobody}
group=$(id -gn "$user")
command -v setpriv >/dev/null || { echo "run_unprivileged.sh: setpriv is missing" >&2; exit 1; }

stage=$(mktemp -d /tmp/vorn-unprivileged.XXXXXX)
cleanup() { rm -rf "$stage"; }
trap cleanup EXIT
chmod 0755 "$stage"

declare -A copied
n=0
for p in "${copies[@]}"; do
  [[ -n ${copied[$p]:-} ]] && continue
  mkdir "$stage/$n"
  cp -pR -- "$p" "$stage/$n/"
  copied[$p]=$stage/$n/$(basename -- "$p")
  n=$((n + 1))
done
# Copies are read and run, never written.
chmod -R a+rX "$stage"

args=()
for a in "$@"; do args+=("${copied[$a]:-$a}"); done
setenv=()
for ((i = 0; i < ${#envs[@]}; i += 2)); do setenv+=("${envs[i]}=${copied[${envs[i + 1]}]}"); done

home=$stage/home
mkdir -p "$home/.config" "$home/.cache" "$home/.local/share"
chown -R "$user:$group" "$home"
chmod 0700 "$home"

cd "$stage"
set +e
env -u XDG_RUNTIME_DIR -u XDG_STATE_HOME \
  HOME="$home" USER="$user" LOGNAME="$user" TMPDIR=/tmp \
  XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" \
  "${setenv[@]}" \
  setpriv --reuid="$user" --regid="$group" --clear-groups -- "${args[@]}"
rc=$?
set -e
exit "$rc"
