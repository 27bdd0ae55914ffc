#!/usr/bin/env bash
# kiv against the local CDN: a generated package is published, downloaded with "kiv get" and
# compared byte for byte; its record and work log are checked; "kiv verify" passes, then fails
# on one corrupted byte naming the file, and "kiv get" repairs it with exactly one range request.
# Also: a usage error writes nothing, and a download without the CDN fails with the network text.
#   kiv_get_test.sh KIV LOCAL_CDN [SIZE_MIB]
set -euo pipefail
kiv=$1
local_cdn=$2
size_mib=${3:-64}

# shellcheck source=../support/cdn_test.sh
source "$(dirname "$0")/../support/cdn_test.sh"
kiv_cdn_test_begin "$local_cdn" kiv-get-e2e 24000

# The engine's records and logs go below TMPDIR.
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp
engine=(--manifest-host "127.0.0.1:$base"
  --geolocation-url "http://127.0.0.1:$((base + 4))/geo-location"
  --analytics-transfers-url "http://127.0.0.1:$((base + 5))/"
  --analytics-events-url "http://127.0.0.1:$((base + 6))/")

# A package of several files: most of the size in two big ones, one nested, one not a whole
# number of chunks, one empty.
src=$work/src
mkdir -p "$src/data/sub" "$src/bin"
head -c $((size_mib * 1048576 * 3 / 4)) /dev/urandom >"$src/data/big.bin"
head -c $((size_mib * 1048576 / 4 - 4096)) /dev/urandom >"$src/data/sub/second.bin"
head -c 4095 /dev/urandom >"$src/data/sub/odd.bin"
printf '#!/bin/sh\necho started\n' >"$src/bin/start.sh"
: >"$src/empty.txt"

"$kiv" publish "$src" --root "$work/root" --partner e2e-partner --package e2e-pkg --version 1.0 \
  --run bin/start.sh --chunk-size 1M --quiet
"$kiv" publish-nodes --root "$work/root" --partner e2e-partner --quiet \
  --node "n1,127.0.0.1:$((base + 1))" --node "n2,127.0.0.1:$((base + 2))" \
  --node "n3,127.0.0.1:$((base + 3))"
"$local_cdn" up --root "$work/root" >/dev/null

same_tree() { # every source file is in the destination with the same bytes
  (cd "$src" && find . -type f) | while read -r f; do
    cmp -s "$src/$f" "$1/$f" || { echo "$f"; return 1; }
  done
}

# 1. A download into a folder that does not exist yet.
dest=$work/dest
id=$(timeout 120 "$kiv" get e2e-partner e2e-pkg --dest "$dest" "${engine[@]}" 2>"$work/get.err") ||
  fail "kiv get exited $?: $(cat "$work/get.err")"
[[ "$id" =~ ^[0-9a-f]{32}$ ]] || fail "kiv get printed \"$id\" instead of a transfer id"
bad=$(same_tree "$dest") || fail "downloaded $bad differs from the source"

# The record: the transfer's five members.
record="$TMPDIR/Brightel Technologies/Fennimore/transfers/$id.json"
[ -f "$record" ] || fail "no record at $record"
# JSON text with its escaped slashes undone; each member as "name":"value".
record_text=$(tr -d '\n' <"$record" | sed 's#\\/#/#g')
for member in "transferId\":\"$id" "partnerId\":\"e2e-partner" "packageId\":\"e2e-pkg" \
  "versionId\":\"1.0" "destPath\":\"$dest"; do
  [[ "$record_text" == *"\"$member\""* ]] || fail "record lacks \"$member\": $record_text"
done
"$kiv" transfers | grep -q "^$id  e2e-partner/e2e-pkg  1.0  $dest\$" || fail "kiv transfers does not list $id"

# The work log tells that the transfer completed.
logs="$TMPDIR/Brightel Technologies/Fennimore/logs"
grep -rqs "$id" "$logs" || fail "no work log names the transfer in $logs"
grep -rqsF "\"event\":\"Complete\",\"params\":{\"transferId\":\"$id\"" "$logs" ||
  fail "the work log has no completion line for $id"

# 2. Verification of the complete copy, then of one with a corrupted byte in chunk 2 of a file.
timeout 60 "$kiv" verify e2e-partner e2e-pkg --dest "$dest" "${engine[@]}" --quiet ||
  fail "kiv verify of a complete copy exited $?"
offset=$((2 * 1048576 + 1234))
byte=$(od -An -tu1 -j $offset -N1 "$dest/data/sub/second.bin" | tr -d ' ')
printf "\\$(printf %03o $(((byte + 1) % 256)))" |
  dd of="$dest/data/sub/second.bin" bs=1 seek=$offset conv=notrunc status=none
cmp -s "$src/data/sub/second.bin" "$dest/data/sub/second.bin" && fail "the corruption did not land"
status=0
timeout 60 "$kiv" verify e2e-partner e2e-pkg --dest "$dest" "${engine[@]}" --quiet \
  2>"$work/verify.err" || status=$?
[ $status = 1 ] || fail "kiv verify of a corrupted copy exited $status: $(cat "$work/verify.err")"
grep -q "data/sub/second.bin" "$work/verify.err" || fail "kiv verify did not name the file: $(cat "$work/verify.err")"

# 3. kiv get repairs exactly that chunk: one range request across the three nodes.
for n in 1 2 3; do : >"$KIV_CDN_STATE/logs/node-$n.access.log"; done
timeout 120 "$kiv" get e2e-partner e2e-pkg --dest "$dest" "${engine[@]}" --quiet >/dev/null ||
  fail "the repairing kiv get exited $?"
bad=$(same_tree "$dest") || fail "after the repair $bad differs from the source"
requests=$(cat "$KIV_CDN_STATE"/logs/node-*.access.log | grep -c "GET /packages/" || true)
[ "$requests" = 1 ] || fail "the repair made $requests requests: $(cat "$KIV_CDN_STATE"/logs/node-*.access.log)"
grep -qh "second.bin.* 206 .*range=\"bytes=$((2 * 1048576))-$((3 * 1048576 - 1))\"" \
  "$KIV_CDN_STATE"/logs/node-*.access.log || fail "the repair asked for another range"

# 4. cancel removes a stored transfer's record.
"$kiv" cancel "$id" --quiet "${engine[@]}" || fail "kiv cancel exited $?"
[ -f "$record" ] && fail "kiv cancel left the record"
"$kiv" transfers 2>/dev/null | grep -q "$id" && fail "kiv transfers still lists $id"

# 5. Ctrl-C suspends a started transfer and keeps its record; resume completes it. The node list
# names a port where nothing listens, so the transfer waits between its retries.
"$kiv" publish-nodes --root "$work/root" --partner e2e-partner --quiet --node "dead,127.0.0.1:1"
dest_int=$work/dest-interrupted
"$kiv" get e2e-partner e2e-pkg --dest "$dest_int" --retries 5 "${engine[@]}" \
  >"$work/int.out" 2>"$work/int.err" &
kiv_pid=$!
for _ in $(seq 600); do
  grep -q "retry 1 of 5" "$work/int.err" && break
  kill -0 $kiv_pid 2>/dev/null || break
  sleep 0.1
done
grep -q "retry 1 of 5" "$work/int.err" || { kill $kiv_pid; fail "no retry before the interrupt: $(cat "$work/int.err")"; }
kill -INT $kiv_pid
status=0
wait $kiv_pid || status=$?
[ $status = 130 ] || fail "interrupted kiv get exited $status: $(cat "$work/int.err")"
int_id=$(cat "$work/int.out")
[ -f "$TMPDIR/Brightel Technologies/Fennimore/transfers/$int_id.json" ] ||
  fail "the interrupted transfer lost its record"
"$kiv" publish-nodes --root "$work/root" --partner e2e-partner --quiet \
  --node "n1,127.0.0.1:$((base + 1))" --node "n2,127.0.0.1:$((base + 2))"
timeout 120 "$kiv" resume "$int_id" "${engine[@]}" --quiet >/dev/null ||
  fail "kiv resume exited $?"
bad=$(same_tree "$dest_int") || fail "after resume $bad differs from the source"

# 6. A usage error (a destination that is a file) exits 2 and writes nothing.
echo file >"$work/a-file"
before=$(find "$TMPDIR" | sort | md5sum)
status=0
out=$("$kiv" get e2e-partner e2e-pkg --dest "$work/a-file" "${engine[@]}" 2>/dev/null) || status=$?
[ $status = 2 ] || fail "kiv get into a file exited $status"
[ -z "$out" ] || fail "the usage error printed \"$out\""
[ "$(find "$TMPDIR" | sort | md5sum)" = "$before" ] || fail "the usage error wrote below TMPDIR"
[ "$(cat "$work/a-file")" = file ] || fail "the usage error changed the file"

# 7. Without the CDN the download fails with the network text after its one retry.
"$local_cdn" down >/dev/null
status=0
timeout 120 "$kiv" get e2e-partner e2e-pkg --dest "$work/dest2" --retries 1 "${engine[@]}" \
  >/dev/null 2>"$work/down.err" || status=$?
[ $status = 1 ] || fail "kiv get without the CDN exited $status: $(cat "$work/down.err")"
grep -q "Internet connection not established" "$work/down.err" ||
  fail "no network error text: $(cat "$work/down.err")"
grep -q "retry 1 of 1" "$work/down.err" || fail "the retry was not shown: $(cat "$work/down.err")"

echo "kiv get end-to-end: ok"
