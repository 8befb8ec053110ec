#!/usr/bin/env bash
# One-command demo: builds the launcher and the tools, makes the sample game,
# serves it with vorn-server at the launcher's built-in address and updates an
# empty install folder with the launcher (or with vorn-update when there is no
# display). The release is signed with a throwaway key that the launcher is
# given with --release-key, so the first run goes through the signed path.
# Ending this command stops the server it started.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
demo="$build/demo"
install_dir="$demo/install"
url="http://127.0.0.1:2021/download"

targets=(vorn-server vorn-update vorn-release ostrel-demo)
config=(-DCMAKE_BUILD_TYPE=Release)
have_display=0
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  have_display=1
  targets+=(vorn-launcher)
  config+=(-DVORN_BUILD_SHELL=ON)
fi
echo "== building (Release) into $build"
cmake -S "$root" -B "$build" "${config[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

echo "== making the sample game in $demo"
python3 "$root/tools/sample-game/make_sample_game.py" "$demo" \
  --exe="$build/tools/sample-game/ostrel-demo"
rm -rf "$install_dir"
mkdir -p "$install_dir"

# The operator's side of a signed release: a key (kept off the server in real
# life), a signed manifest of the game folder, served beside it.
echo "== signing the release with a throwaway key"
rm -rf "$demo/release" "$demo/config" "$demo/demo-key.pub" "$demo/demo-key.key"
"$build/tools/vorn-release/vorn-release" keygen --out="$demo/demo-key" >/dev/null
"$build/tools/vorn-release/vorn-release" make --root="$demo/game" --groups="$demo/groups.txt" \
  --serial=1 --expires=30 --product=ostrel --key="$demo/demo-key.key" --out="$demo/release" >/dev/null
release_key=$(tail -1 "$demo/demo-key.pub")
echo "   public key $release_key"
# The demo's release record (serials, rotated keys) stays in the demo folder.
export XDG_CONFIG_HOME="$demo/config"

if curl -fsS -o /dev/null --max-time 2 "$url/check" 2>/dev/null; then
  echo "Something already answers at $url; stop it first." >&2
  exit 1
fi

echo "== starting vorn-server at $url"
"$build/tools/vorn-server/vorn-server" --root="$demo/game" --groups="$demo/groups.txt" \
  --info="$demo/info.json" --release="$demo/release" >"$demo/server.url" 2>"$demo/server.log" &
server_pid=$!
launcher_pid=""
stop_server() {
  if [[ -n "$launcher_pid" ]] && kill -0 "$launcher_pid" 2>/dev/null; then
    kill -TERM "$launcher_pid" 2>/dev/null || true
    wait "$launcher_pid" 2>/dev/null || true
  fi
  if kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    echo "== vorn-server stopped (log: $demo/server.log)"
  fi
}
trap stop_server EXIT
trap 'exit 130' INT TERM
for _ in $(seq 1 100); do
  curl -fsS -o /dev/null --max-time 1 "$url/check" 2>/dev/null && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "vorn-server did not start:" >&2
    cat "$demo/server.log" >&2
    exit 1
  fi
  sleep 0.1
done

if ((have_display)); then
  echo "== starting the launcher on the empty folder $install_dir"
  echo "   (it updates the game to \"ready\"; START GAME opens the sample game window)"
  # In the background so that ending this script (Ctrl-C, kill) also ends the launcher.
  "$build/vorn-launcher" --dir="$install_dir" --release-key="$release_key" &
  launcher_pid=$!
  wait "$launcher_pid" || true
  echo "== the launcher has quit"
else
  echo "== no display (DISPLAY/WAYLAND_DISPLAY unset): running vorn-update instead of the launcher"
  "$build/tools/vorn-update/vorn-update" --dir="$install_dir" --release-key="$release_key"
  if diff -r "$demo/game" "$install_dir" >/dev/null; then
    echo "== $install_dir now matches the served game"
  fi
fi
