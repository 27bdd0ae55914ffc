#!/usr/bin/env bash
# Publishes a generated package with kiv, serves it with scripts/local-cdn on ports of its own,
# and checks what a client would see: the manifest, byte ranges of chunks whose CRC-32 matches
# the manifest, the node list, the geolocation answer and the analytics log.
#   local_cdn_test.sh KIV LOCAL_CDN
set -euo pipefail
kiv=$1
local_cdn=$2

# shellcheck source=../support/cdn_test.sh
source "$(dirname "$0")/../support/cdn_test.sh"
kiv_cdn_test_begin "$local_cdn" kiv-e2e 20000

# CRC-32 of a file's bytes, as 8 lowercase hexadecimal digits: the gzip trailer holds it.
crc32() { gzip -c <"$1" | tail -c8 | head -c4 | od -An -tx4 | tr -d ' \n'; }

# The value of one element of the file entry for a path in an element-form package document.
file_field() { # manifest, path, field
  awk -v path="<path>$2</path>" -v field="$3" '
    index($0, path) { found = 1 }
    found && index($0, "<" field ">") {
      sub(".*<" field ">", ""); sub("</" field ">.*", ""); print; exit
    }' "$1"
}

# A package: a file of three chunks and one byte, a nested file, an empty file.
src=$work/src
mkdir -p "$src/data/maps" "$src/bin"
head -c $((3 * 1048576 + 1)) /dev/urandom >"$src/data/maps/big.bin"
printf '#!/bin/sh\necho started\n' >"$src/bin/start.sh"
: >"$src/empty.txt"

"$kiv" publish "$src" --root "$work/root" --partner e2e-partner --package e2e-pkg --version 1.0 \
  --name "End to end" --run bin/start.sh --chunk-size 1M --quiet
"$kiv" publish-nodes --root "$work/root" --partner e2e-partner --quiet \
  --node "n1,127.0.0.1:$((base + 1))" --node "n2,127.0.0.1:$((base + 2))" \
  --node "n3,127.0.0.1:$((base + 3)),/packages/,2"

"$local_cdn" up --root "$work/root" --base-port "$base" --country NO >/dev/null
"$local_cdn" status >/dev/null || fail "status does not see the CDN running"

get() { curl -sS --fail --max-time 10 "$@"; }

# The manifest host serves the current version and the version itself.
get -o "$work/current.xml" "http://127.0.0.1:$base/manifests/e2e-pkg/current.xml"
get -o "$work/version.xml" "http://127.0.0.1:$base/manifests/e2e-pkg/1.0.xml"
cmp -s "$work/current.xml" "$work/version.xml" || fail "current.xml differs from 1.0.xml"
grep -q "<versionId>1.0</versionId>" "$work/current.xml" || fail "manifest names another version"
get -o "$work/nodes.xml" "http://127.0.0.1:$base/nodes/e2e-partner.xml"
[ "$(grep -c "<NodeInfo>" "$work/nodes.xml")" = 3 ] || fail "node list does not hold 3 nodes"

[ "$(file_field "$work/current.xml" data/maps/big.bin chunksize)" = 1048576 ] || fail "chunk size"
[ "$(file_field "$work/current.xml" data/maps/big.bin size)" = 3145729 ] || fail "file size"
checksums=$(file_field "$work/current.xml" data/maps/big.bin checksums)
[ ${#checksums} = 32 ] || fail "expected 4 checksums, got '$checksums'"

# Chunks from different nodes, by range, match the manifest's CRC-32.
url_path=/packages/e2e-partner/e2e-pkg/1.0/data/maps/big.bin
check_chunk() { # index, node port, first byte, last byte
  local out=$work/chunk-$1
  get -o "$out" -r "$3-$4" "http://127.0.0.1:$2$url_path"
  [ "$(stat -c %s "$out")" = $(($4 - $3 + 1)) ] || fail "chunk $1: wrong length"
  [ "$(crc32 "$out")" = "${checksums:$(($1 * 8)):8}" ] || fail "chunk $1: CRC differs from the manifest"
}
check_chunk 1 $((base + 2)) 1048576 2097151
check_chunk 3 $((base + 3)) 3145728 3145728
# A node answers a range with 206 and only those bytes.
status=$(curl -sS --max-time 10 -o /dev/null -w '%{http_code}' -r 0-9 "http://127.0.0.1:$((base + 1))$url_path")
[ "$status" = 206 ] || fail "range answered with $status"

# Geolocation with the configured country.
geo=$(get "http://127.0.0.1:$((base + 4))/geo-location")
[[ "$geo" == *'"country_code":"NO"'* && "$geo" == *'"ip":"127.0.0.1"'* ]] || fail "geolocation: $geo"

# Analytics bodies land in the log.
marker=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
body="{\"event\":\"e2e\",\"marker\":\"$marker\",\"quoted\":\"a\\\"b\"}"
status=$(curl -sS --max-time 10 -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
  --data-binary "$body" "http://127.0.0.1:$((base + 5))/")
[ "$status" = 204 ] || fail "analytics post answered $status"
for _ in $(seq 50); do
  grep -qF "$body" "$KIV_CDN_STATE/logs/analytics-transfers.bodies" 2>/dev/null && break
  sleep 0.1
done
grep -qxF "$body" "$KIV_CDN_STATE/logs/analytics-transfers.bodies" || fail "analytics body not logged"
grep -q "\"endpoint\":\"transfers\".*$marker" "$KIV_CDN_STATE/logs/analytics.log" ||
  fail "analytics.log lacks the post"

"$local_cdn" down >/dev/null
if "$local_cdn" status >/dev/null; then fail "still running after down"; fi
if curl -s --max-time 2 -o /dev/null "http://127.0.0.1:$base/"; then fail "port still answers"; fi
echo "local CDN end-to-end: ok"
