#!/bin/sh
# vorn-server makes no request, so it links no HTTP client and its package
# needs no libcurl. vorn-update, which does make requests, shows that readelf
# sees the library where it is linked.
#
#   server_links_no_curl_test.sh <vorn-server> <vorn-update>
set -eu
server="$1"
updater="$2"
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
if ! needed "$updater" | grep -q '^libcurl'; then
  echo "readelf lists no libcurl for $updater; the check cannot see it"
  exit 1
fi
if needed "$server" | grep '^libcurl'; then
  echo "$server links libcurl"
  exit 1
fi
echo "vorn-server needs: $(needed "$server" | tr '\n' ' ')"
