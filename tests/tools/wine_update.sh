#!/usr/bin/env bash
# vorn-update.exe under Wine with vorn-update's Linux command line, so that
# the scripts written for the Linux tool drive the Windows one: the folder and
# file options get their Z: form, and the output its Unix line ends.
# Usage: VORN_UPDATE_EXE=path wine_update.sh [vorn-update options...]
set -o pipefail
args=()
for a in "$@"; do
  case $a in
    --dir=/* | --release-state=/*)
      v=${a#*=}
      a="${a%%=*}=Z:${v//\//\\}"
      ;;
  esac
  args+=("$a")
done
wine "$VORN_UPDATE_EXE" "${args[@]}" | tr -d '\r'
