#!/usr/bin/env bash
# kiv against the local CDN: a generated package is published, downloaded with "kiv get" and
# compared byte for byte; its record and work log are checked; "kiv verify" passes, then fails
# on one corrupted byte naming the file, and "kiv get" repairs it with exactly one range request.
# One transfer per destination: while a get holds it, other commands on it are refused or, with
# --wait, wait. Also: a usage error writes nothing, and a download without the CDN fails with the
# network text.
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
# A verification posts no analytics, so it takes no analytics options.
verify_engine=(--manifest-host "127.0.0.1:$base"
  --geolocation-url "http://127.0.0.1:$((base + 4))/geo-location")
engine=("${verify_engine[@]}"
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

# 1. A download into a folder that does not exist yet, keeping its record.
dest=$work/dest
id=$(timeout 120 "$kiv" get e2e-partner e2e-pkg --dest "$dest" --keep-record "${engine[@]}" 2>"$work/get.err") ||
  fail "kiv get exited $?: $(cat "$work/get.err")"
[[ "$id" =~ ^[0-9a-f]{32}$ ]] || fail "kiv get printed \"$id\" instead of a transfer id"
bad=$(same_tree "$dest") || fail "downloaded $bad differs from the source"
grep -q "done: 64.0 MiB; 64.0 MiB fetched in" "$work/get.err" || fail "no summary in binary units: $(cat "$work/get.err")"

# The record: the transfer's five members.
transfers=$TMPDIR/Brightel\ Technologies/Fennimore/transfers
record="$transfers/$id.json"
[ -f "$record" ] || fail "no record at $record"
# JSON text with its escaped slashes undone; each member as "name":"value".
record_text=$(tr -d '\n' <"$record" | sed 's#\\/#/#g')
for member in "transferId\":\"$id" "partnerId\":\"e2e-partner" "packageId\":\"e2e-pkg" \
  "versionId\":\"1.0" "destPath\":\"$dest"; do
  [[ "$record_text" == *"\"$member\""* ]] || fail "record lacks \"$member\": $record_text"
done
# Not on a terminal: tab-separated columns, ID PACKAGE VERSION STATE ERROR VERIFIED TOTAL DEST.
"$kiv" transfers | grep -qP "^$id\te2e-partner/e2e-pkg\t1.0\tCompleted\t-\t\d+\t\d+\t$dest\$" ||
  fail "kiv transfers does not list $id with its state and progress: $("$kiv" transfers)"

# The work log tells that the transfer completed.
logs="$TMPDIR/Brightel Technologies/Fennimore/logs"
grep -rqs "$id" "$logs" || fail "no work log names the transfer in $logs"
grep -rqsF "\"event\":\"Complete\",\"params\":{\"transferId\":\"$id\"" "$logs" ||
  fail "the work log has no completion line for $id"

# 2. Verification of the complete copy, then of one with a corrupted byte in chunk 2 of a file:
# one manifest request each, and the failure names the file and the chunk.
manifest_requests() { grep -c "GET /manifests/" "$KIV_CDN_STATE/logs/access.log" || true; }
before=$(manifest_requests)
timeout 60 "$kiv" verify e2e-partner e2e-pkg --dest "$dest" "${verify_engine[@]}" --quiet ||
  fail "kiv verify of a complete copy exited $?"
[ $(($(manifest_requests) - before)) = 1 ] || fail "kiv verify made $(($(manifest_requests) - before)) manifest requests"
offset=$((2 * 1048576 + 1234))
byte=$(od -An -tu1 -j $offset -N1 "$dest/data/sub/second.bin" | tr -d ' ')
printf "\\$(printf %03o $(((byte + 1) % 256)))" |
  dd of="$dest/data/sub/second.bin" bs=1 seek=$offset conv=notrunc status=none
cmp -s "$src/data/sub/second.bin" "$dest/data/sub/second.bin" && fail "the corruption did not land"
status=0
before=$(manifest_requests)
timeout 60 "$kiv" verify e2e-partner e2e-pkg --dest "$dest" "${verify_engine[@]}" --quiet \
  2>"$work/verify.err" || status=$?
[ $status = 1 ] || fail "kiv verify of a corrupted copy exited $status: $(cat "$work/verify.err")"
[ $(($(manifest_requests) - before)) = 1 ] || fail "the failing kiv verify made $(($(manifest_requests) - before)) manifest requests"
grep -qx "kiv verify: data/sub/second.bin: 1 chunk does not match (bytes 2097152-3145728)" \
  "$work/verify.err" || fail "kiv verify did not name the file and chunk: $(cat "$work/verify.err")"

# 3. kiv get repairs exactly that chunk: one range request across the three nodes. Completed,
# it removes its own record.
for n in 1 2 3; do : >"$KIV_CDN_STATE/logs/node-$n.access.log"; done
records_before=$(ls "$transfers" | grep -c '\.json$' || true)
repair_out=$(timeout 120 "$kiv" get e2e-partner e2e-pkg --dest "$dest" "${engine[@]}" --quiet) ||
  fail "the repairing kiv get exited $?"
# No record is kept, so no identifier is printed: there is nothing to resume or cancel.
[ -z "$repair_out" ] || fail "the completed kiv get printed \"$repair_out\" without keeping a record"
bad=$(same_tree "$dest") || fail "after the repair $bad differs from the source"
requests=$(cat "$KIV_CDN_STATE"/logs/node-*.access.log | grep -c "GET /packages/" || true)
[ "$requests" = 1 ] || fail "the repair made $requests requests: $(cat "$KIV_CDN_STATE"/logs/node-*.access.log)"
grep -qh "second.bin.* 206 .*range=\"bytes=$((2 * 1048576))-$((3 * 1048576 - 1))\"" \
  "$KIV_CDN_STATE"/logs/node-*.access.log || fail "the repair asked for another range"
[ "$(ls "$transfers" | grep -c '\.json$' || true)" = "$records_before" ] ||
  fail "the completed kiv get left $(ls "$transfers")"

# A copy with a missing file, or one of the wrong size: the reason names the file.
while IFS='|' read -r change reason; do
  rm -rf "$work/dest-copy" && cp -r "$dest" "$work/dest-copy"
  eval "$change"
  status=0
  timeout 60 "$kiv" verify e2e-partner e2e-pkg --dest "$work/dest-copy" "${verify_engine[@]}" \
    --quiet 2>"$work/verify.err" || status=$?
  [ $status = 1 ] || fail "kiv verify after \"$change\" exited $status: $(cat "$work/verify.err")"
  grep -qx "kiv verify: $reason" "$work/verify.err" ||
    fail "kiv verify after \"$change\" says: $(cat "$work/verify.err")"
done <<'EOF'
rm "$work/dest-copy/data/sub/odd.bin"|data/sub/odd.bin: missing
truncate -s 100 "$work/dest-copy/data/sub/odd.bin"|data/sub/odd.bin: has 100 bytes instead of 4095 (bytes 0-4095)
EOF
rm -rf "$work/dest-copy"

# 4. cancel forgets a stored transfer; with --delete-files it deletes exactly the files the
# transfer wrote, even after the version was published again with other paths, and never a
# file of the user's.
"$kiv" cancel "$id" --quiet || fail "kiv cancel exited $?"
[ -f "$record" ] && fail "kiv cancel left the record"
"$kiv" transfers 2>/dev/null | grep -q "$id" && fail "kiv transfers still lists $id"
[ -f "$dest/data/big.bin" ] || fail "kiv cancel without --delete-files deleted files"
# A record that cannot be read is listed with the reason; cancel removes it with its journal, and
# says that the files cannot be located without it (exit 0, nothing of the destination goes).
broken=0123456789abcdef0123456789abcdef
printf 'not a record' >"$transfers/$broken.json"
printf '1 2 data/big.bin\n' >"$transfers/$broken.files"
"$kiv" transfers | grep -qP "^$broken\tunreadable\tnot valid JSON \(line 1: .*\)\$" ||
  fail "kiv transfers does not show the unreadable record: $("$kiv" transfers)"
"$kiv" cancel "$broken" --delete-files 2>"$work/broken.err" ||
  fail "kiv cancel of the unreadable record exited $?: $(cat "$work/broken.err")"
grep -q "^kiv cancel: removed the unusable record of $broken .*cannot be located" "$work/broken.err" ||
  fail "kiv cancel of the unreadable record says: $(cat "$work/broken.err")"
ls "$transfers" | grep -q "$broken" && fail "kiv cancel left $(ls "$transfers")"
[ -f "$dest/data/big.bin" ] || fail "kiv cancel of the unreadable record deleted files"
dest_del=$work/dest-delete
del_id=$(timeout 120 "$kiv" get e2e-partner e2e-pkg --dest "$dest_del" --keep-record "${engine[@]}" --quiet) ||
  fail "kiv get for the deletion exited $?"
echo "the user's own" >"$dest_del/user.txt"
mkdir -p "$work/src2"
echo other >"$work/src2/user.txt"
"$kiv" publish "$work/src2" --root "$work/root" --partner e2e-partner --package e2e-pkg \
  --version 1.0 --replace --quiet
"$local_cdn" down >/dev/null
"$kiv" cancel "$del_id" --delete-files --quiet || fail "kiv cancel --delete-files exited $?"
[ "$(cat "$dest_del/user.txt")" = "the user's own" ] || fail "kiv cancel --delete-files deleted the user's file"
[ -e "$dest_del/data/big.bin" ] && fail "kiv cancel --delete-files left the transfer's files"
ls "$transfers" | grep -q "$del_id" && fail "kiv cancel left $(ls "$transfers")"
"$kiv" publish "$src" --root "$work/root" --partner e2e-partner --package e2e-pkg --version 1.0 \
  --run bin/start.sh --chunk-size 1M --replace --quiet
"$local_cdn" up --root "$work/root" >/dev/null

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
[ -f "$transfers/$int_id.json" ] || fail "the interrupted transfer lost its record"
"$kiv" transfers | grep -qP "^$int_id\te2e-partner/e2e-pkg\t1.0\tSuspended\t-\t\d+\t\d+\t" ||
  fail "kiv transfers does not show the suspended transfer: $("$kiv" transfers)"
"$kiv" publish-nodes --root "$work/root" --partner e2e-partner --quiet \
  --node "n1,127.0.0.1:$((base + 1))" --node "n2,127.0.0.1:$((base + 2))"
timeout 120 "$kiv" resume "$int_id" "${engine[@]}" --quiet >/dev/null ||
  fail "kiv resume exited $?"
bad=$(same_tree "$dest_int") || fail "after resume $bad differs from the source"
ls "$transfers" | grep -q "$int_id" && fail "the completed resume left $(ls "$transfers")"

# 6. One transfer per destination. A get waiting between its retries (the node list names a port
# where nothing listens) holds its destination: another get, a verification, and a resume or a
# cancel of that very transfer from another process are refused with status 1, naming the
# destination, before any transfer or record exists. A get with --wait says once that it waits,
# and downloads once the holder is killed (the kernel lets go of a dead process's lock).
"$kiv" publish-nodes --root "$work/root" --partner e2e-partner --quiet --node "dead,127.0.0.1:1"
dest_busy=$work/dest-busy
"$kiv" get e2e-partner e2e-pkg --dest "$dest_busy" --retries 6 "${engine[@]}" --json \
  >"$work/busy.out" 2>"$work/busy.err" &
holder=$!
waiter=""
# The background kivs do not outlive a failure.
trap 'kill -KILL $holder $waiter 2>/dev/null; kiv_cdn_test_end' EXIT
for _ in $(seq 600); do
  grep -q "retry 1 of 6" "$work/busy.err" && break
  kill -0 $holder 2>/dev/null || break
  sleep 0.1
done
grep -q "retry 1 of 6" "$work/busy.err" || fail "the holding get did not wait for a retry: $(cat "$work/busy.err")"
# With --json the identifier comes at once, in the "started" line.
holder_id=$(grep '"type":"started"' "$work/busy.out" | grep -o '"id":"[0-9a-f]*"' | cut -d'"' -f4)
[ -f "$transfers/$holder_id.json" ] || fail "the holding get has no record"
records=$(ls "$transfers" | sort)
while IFS='|' read -r command message; do
  status=0
  out=$(eval "timeout 60 \"\$kiv\" $command" 2>"$work/refused.err") || status=$?
  [ $status = 1 ] || fail "kiv $command beside a running get exited $status: $(cat "$work/refused.err")"
  expected="kiv ${command%% *}: $message \"$dest_busy\"; try again when it ends (or use --wait)"
  [ "$(cat "$work/refused.err")" = "$expected" ] ||
    fail "kiv $command beside a running get says: $(cat "$work/refused.err")"
  [ -z "$out" ] || fail "the refused kiv $command printed \"$out\""
  [ "$(ls "$transfers" | sort)" = "$records" ] ||
    fail "the refused kiv $command changed the records: $(ls "$transfers")"
done <<'EOF'
get e2e-partner e2e-pkg --dest "$dest_busy" "${engine[@]}"|another transfer or verification is using
verify e2e-partner e2e-pkg --dest "$dest_busy" "${verify_engine[@]}"|another transfer is writing to
resume "$holder_id" "${engine[@]}"|another transfer or verification is using
cancel "$holder_id" --delete-files|another transfer or verification is using
EOF
"$kiv" get e2e-partner e2e-pkg --dest "$dest_busy" --wait "${engine[@]}" \
  >"$work/wait.out" 2>"$work/wait.err" &
waiter=$!
for _ in $(seq 600); do
  grep -q "waiting for it to end" "$work/wait.err" && break
  kill -0 $waiter 2>/dev/null || break
  sleep 0.1
done
waiting="kiv get: another transfer or verification is using \"$dest_busy\"; waiting for it to end"
grep -qxF "$waiting" "$work/wait.err" || fail "the get with --wait does not say it waits: $(cat "$work/wait.err")"
[ -s "$work/wait.out" ] && fail "the waiting get made a transfer before it had the destination"
"$kiv" publish-nodes --root "$work/root" --partner e2e-partner --quiet \
  --node "n1,127.0.0.1:$((base + 1))" --node "n2,127.0.0.1:$((base + 2))"
kill -KILL $holder
wait $holder 2>/dev/null || true
for _ in $(seq 1200); do
  kill -0 $waiter 2>/dev/null || break
  sleep 0.1
done
status=0
wait $waiter || status=$?
[ $status = 0 ] || fail "the get with --wait exited $status: $(cat "$work/wait.err")"
trap kiv_cdn_test_end EXIT
[ "$(grep -cxF "$waiting" "$work/wait.err")" = 1 ] || fail "the waiting was said more than once: $(cat "$work/wait.err")"
bad=$(same_tree "$dest_busy") || fail "after the wait $bad differs from the source"
# The killed get's record stays, and its cancel is no longer refused.
[ -f "$transfers/$holder_id.json" ] || fail "the killed get lost its record"
"$kiv" cancel "$holder_id" --quiet || fail "kiv cancel of the killed get exited $?"

# 7. An unusable destination (a file, a path below a file) is a usage error: it exits 2, says
# what is wrong and writes nothing.
echo file >"$work/a-file"
before=$(find "$TMPDIR" | sort | md5sum)
for target in "$work/a-file" "$work/a-file/sub/dest"; do
  status=0
  out=$("$kiv" get e2e-partner e2e-pkg --dest "$target" "${engine[@]}" 2>"$work/usage.err") || status=$?
  [ $status = 2 ] || fail "kiv get into $target exited $status"
  [ -z "$out" ] || fail "the usage error printed \"$out\""
  grep -q "not a folder" "$work/usage.err" || fail "the usage error for $target says: $(cat "$work/usage.err")"
  grep -q "Not enough storage" "$work/usage.err" && fail "an unusable folder was reported as a full disk"
done
[ "$(find "$TMPDIR" | sort | md5sum)" = "$before" ] || fail "the usage error wrote below TMPDIR"
[ "$(cat "$work/a-file")" = file ] || fail "the usage error changed the file"

# A package or version the manifest host does not know, and an inactive package: the error text,
# then the reason, then the work log.
"$kiv" publish "$src" --root "$work/root" --partner e2e-partner --package e2e-off --version 1.0 \
  --inactive --quiet
while read -r package version reason; do
  status=0
  timeout 60 "$kiv" get e2e-partner "$package" --version "$version" --dest "$work/dest-none" \
    "${engine[@]}" --quiet >/dev/null 2>"$work/none.err" || status=$?
  [ $status = 1 ] || fail "kiv get of $package $version exited $status: $(cat "$work/none.err")"
  [ "$(sed -n 2p "$work/none.err")" = "  reason: $reason" ] ||
    fail "kiv get of $package $version: $(cat "$work/none.err")"
  sed -n 3p "$work/none.err" | grep -q "^  work log: /" || fail "no work log line: $(cat "$work/none.err")"
done <<EOF
nosuch ? package \`nosuch\` was not found on the manifest host 127.0.0.1:$base
e2e-pkg 9.9 version \`9.9\` of package \`e2e-pkg\` was not found on the manifest host 127.0.0.1:$base
e2e-off ? package \`e2e-off\` is inactive on the manifest host
EOF

# 8. Without the CDN the download fails with the network text after its one retry.
"$local_cdn" down >/dev/null
status=0
timeout 120 "$kiv" get e2e-partner e2e-pkg --dest "$work/dest2" --retries 1 "${engine[@]}" \
  >/dev/null 2>"$work/down.err" || status=$?
[ $status = 3 ] || fail "kiv get without the CDN exited $status: $(cat "$work/down.err")"
grep -q "Internet connection not established" "$work/down.err" ||
  fail "no network error text: $(cat "$work/down.err")"
grep -q "retry 1 of 1" "$work/down.err" || fail "the retry was not shown: $(cat "$work/down.err")"

echo "kiv get end-to-end: ok"
