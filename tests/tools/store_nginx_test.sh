#!/usr/bin/env bash
# A release folder served by nginx with the shipped deploy/nginx/vorn.conf:
# the manifest and its signature with their short cache times, the chunk
# store's files byte for byte with a year's cache time, anything else under
# store/ (other names, traversal, a link) 404. Skipped without nginx.
# Usage: store_nginx_test.sh VORN_RELEASE DEPLOY_DIR
set -euo pipefail
release_bin=$(realpath "$1") deploy=$(realpath "$2")
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x "$nginx_bin" ]] || { echo "SKIP: nginx is not installed"; exit 0; }
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
work=$(mktemp -d)
chmod 755 "$work"
nginx_pid=
cleanup() {
  [[ -n "$nginx_pid" ]] && { kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [[ -e "$work/nginx/error.log" ]] && tail -5 "$work/nginx/error.log" >&2
  exit 1
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

cd "$work"
mkdir game
head -c $((9 << 20)) /dev/urandom >game/big.pak
python3 -c 'import sys; sys.stdout.write("".join("line %d\n" % i for i in range(1200000)))' >game/text.pak
echo small >game/small.txt
"$release_bin" keygen --out=k >/dev/null
"$release_bin" make --root=game --serial=1 --expires=30 --product=ostrel --key=k.key --out=rel >/dev/null
chmod -R a+rX rel

port=$(free_port)
mkdir nginx
python3 - "$deploy/nginx/vorn.conf" nginx/vorn.conf "$port" "$work/rel" <<'PY'
import sys
src, dst, port, rel = sys.argv[1:]
out = []
for line in open(src):
    s = line.strip()
    if s.startswith("ssl_") or s.startswith("listen [::]") or "listen 443" in s:
        continue
    if s.startswith("listen 80"):
        line = "    listen 127.0.0.1:%s;\n" % port
    out.append(line.replace("/srv/ostrel-release", rel))
open(dst, "w").write("".join(out))
PY
cat >nginx/nginx.conf <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
$( [[ $(id -u) == 0 ]] && echo "user root;" )
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  include $work/nginx/vorn.conf;
}
CONF
"$nginx_bin" -t -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>nginx/test.log ||
  { cat nginx/test.log >&2; fail "nginx -t"; }
"$nginx_bin" -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>nginx/start.log &
nginx_pid=$!
url="http://127.0.0.1:$port/download"
for _ in $(seq 1 100); do curl -s -o /dev/null "$url/manifest.json" && break; sleep 0.05; done

# get PATH: status in $status, headers in hdr, body in body
get() { status=$(curl -s --path-as-is -D hdr -o body -w '%{http_code}' "$url/$1"); }
header() { grep -i "^$1:" hdr | head -1 | cut -d' ' -f2- | tr -d '\r'; }

get manifest.json
[[ $status == 200 ]] || fail "manifest.json: $status"
cmp -s body rel/manifest.json || fail "manifest.json differs"
[[ $(header Cache-Control) == no-cache ]] || fail "manifest.json Cache-Control: $(header Cache-Control)"
get manifest.json.minisig
[[ $status == 200 ]] || fail "minisig: $status"
[[ $(header Cache-Control) == "public, max-age=60" ]] || fail "minisig Cache-Control: $(header Cache-Control)"

files=0 compressed=0
while read -r f; do
  p=${f#rel/store/}
  get "store/$p"
  [[ $status == 200 ]] || fail "$p: $status"
  cmp -s body "$f" || fail "$p: body differs"
  [[ $(header Cache-Control) == "public, max-age=31536000, immutable" ]] ||
    fail "$p Cache-Control: $(header Cache-Control)"
  [[ -n $(header ETag) ]] || fail "$p: no ETag"
  case $p in
    index/*) [[ $(header Content-Type) == application/json ]] || fail "$p: $(header Content-Type)" ;;
    *.z) compressed=$((compressed + 1)) ;;
  esac
  files=$((files + 1))
done < <(find rel/store/index rel/store/chunks -type f | sort)
[[ $files -gt 40 && $compressed -gt 0 ]] || fail "served $files store files, $compressed compressed"

chunk=$(find rel/store/chunks -type f -not -name '*.z' | head -1)
name=$(basename "$chunk") dir=$(basename "$(dirname "$chunk")")
# A link under a valid name is not followed.
h=$(printf link | sha256sum | cut -c1-64)
mkdir -p "rel/store/chunks/${h:0:2}"
ln -s "$work/k.key" "rel/store/chunks/${h:0:2}/$h"
link="chunks/${h:0:2}/$h"
# Out of the folder: never the file (nginx passes such paths to the replicas).
# A link is refused (403).
for p in "store/../../k.key" "store/%2e%2e/%2e%2e/k.key" "store/chunks/../../../k.key" "store/$link"; do
  get "$p"
  [[ $status != 200 ]] && ! cmp -s body k.key || fail "$p: $status"
done
for p in "store/" "store/releases/1.json" "store/chunks/$dir/${name^^}" "store/chunks/$dir/$name.tmp" "store/chunks/$dir/${name:1}" \
  "store/index/$dir/$name"; do
  get "$p"
  [[ $status == 404 ]] || fail "$p: $status, want 404"
done
echo "nginx served the release folder: $files store files ($compressed compressed)"
