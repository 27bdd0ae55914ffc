#!/usr/bin/env bash
# kill -9 while transfer records are being written: a later "kiv transfers" and a later engine
# ("kiv resume", "kiv get") never see a half record.
#   kill_records_test.sh KIV LOCAL_CDN
# Cases:
#   records-kill-loop      a tight loop of "kiv get --keep-record" starts, each killed after a
#                          random few milliseconds; KIV_FAULTS_FULL=1 runs 200 instead of 40
#   records-kill-at-<call> the engine killed (strace injects SIGKILL) at the first <call> of a
#                          run: the flush and the link of the record, the rename of its sidecar
#                          file, the append of its file journal; skipped where ptrace is not
#                          allowed
#   records-cut            records cut short by hand at several lengths (what a writer without
#                          the temporary file would leave) are absent, the others still listed
set -euo pipefail
kiv=$1
local_cdn=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../support/cdn_test.sh
source "$here/../../support/cdn_test.sh"
# shellcheck source=fault_cases.sh
source "$here/fault_cases.sh"
kiv_cdn_test_begin "$local_cdn" fault-kill-records 8000

src=$work/src
mkdir -p "$src/data"
head -c $((24 * 1048576)) /dev/urandom >"$src/data/first.bin"
head -c $((8 * 1048576 + 77)) /dev/urandom >"$src/data/second.bin"
"$kiv" publish "$src" --root "$work/root" --partner crash --package rec --version 1.0 \
  --chunk-size 1M --link --quiet
"$kiv" publish-nodes --root "$work/root" --partner crash --quiet \
  --node "n1,127.0.0.1:$((base + 1))" --node "n2,127.0.0.1:$((base + 2))"
"$local_cdn" up --root "$work/root" >/dev/null
engine=(--manifest-host "127.0.0.1:$base" --geolocation-url "http://127.0.0.1:$((base + 4))/geo-location"
  --no-analytics --quiet)

same_files() { # DEST: every published file is there with its bytes
  local f
  for f in data/first.bin data/second.bin; do cmp -s "$src/$f" "$1/$f" || { echo "$f"; return 1; }; done
}

# check_listing TMP: "kiv transfers" ends normally and lists exactly the whole records of TMP,
# each as one well-formed row.
check_listing() {
  local folder="$1/Brightel Technologies/Fennimore/transfers" status=0 listed records
  TMPDIR=$1 timeout 60 "$kiv" transfers >"$work/list.out" 2>"$work/list.err" || status=$?
  [ "$status" = 0 ] || fail "kiv transfers exited $status: $(head -c 500 "$work/list.err")"
  bad=$(grep -Pv "^[0-9a-f]{32}\tcrash/rec\t1\.0\t([A-Z][a-z]+|-)\t([A-Za-z]+|-)\t(\d+|-)\t(\d+|-)\t/[^\t]*\$" \
    "$work/list.out" | head -n 3 || true)
  [ -z "$bad" ] || fail "kiv transfers printed rows that are not transfers: $bad"
  listed=$(cut -c1-32 "$work/list.out" | LC_ALL=C sort)
  records=$(find "$folder" -maxdepth 1 -regextype posix-extended -regex '.*/[0-9a-f]{32}\.json' \
    -printf '%f\n' 2>/dev/null | sed 's/\.json$//' | LC_ALL=C sort || true)
  [ "$listed" = "$records" ] ||
    fail "kiv transfers lists $(echo $listed | wc -w) transfers, the folder holds $(echo $records | wc -w) records"
  # Every record that is there is whole: the JSON object closes.
  local r
  for r in $records; do
    tail -c 2 "$folder/$r.json" | grep -q '}' || fail "record $r.json is cut: $(cat "$folder/$r.json")"
  done
}

kill_loop() {
  local tmp=$work/loop-tmp dest=$work/loop-dest runs=40 pid status ids id delay
  [ "${KIV_FAULTS_FULL:-0}" = 1 ] && runs=200
  mkdir -p "$tmp" "$work/calibrate-tmp"
  # How long a start takes to write its record here, on this machine's load at the moment.
  local folder="$work/calibrate-tmp/Brightel Technologies/Fennimore/transfers" start took
  start=$(date +%s%N)
  TMPDIR=$work/calibrate-tmp "$kiv" get crash rec --dest "$work/calibrate-dest" --keep-record \
    "${engine[@]}" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 2000); do
    compgen -G "$folder/*.json" >/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.005
  done
  took=$((($(date +%s%N) - start) / 1000000))
  wait "$pid" || fail "the calibrating kiv get exited $?"
  compgen -G "$folder/*.json" >/dev/null || fail "the calibrating kiv get kept no record"
  for _ in $(seq "$runs"); do
    TMPDIR=$tmp "$kiv" get crash rec --dest "$dest" --keep-record "${engine[@]}" \
      >/dev/null 2>&1 &
    pid=$!
    # Anywhere from the command line through the manifests and the record to the chunks.
    delay=$((RANDOM % (2 * took + 1)))
    sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  check_listing "$tmp"
  [ -s "$work/list.out" ] || fail "no run of $runs lived long enough to write its record"
  # A later engine takes each stored transfer up again and completes it.
  ids=$(cut -c1-32 "$work/list.out")
  for id in $ids; do
    status=0
    TMPDIR=$tmp timeout 120 "$kiv" resume "$id" --keep-record "${engine[@]}" >/dev/null \
      2>"$work/resume.err" || status=$?
    [ "$status" = 0 ] || fail "kiv resume $id exited $status: $(head -c 500 "$work/resume.err")"
  done
  bad=$(same_files "$dest") || fail "after the resumes $bad differs from the published file"
  check_listing "$tmp"
  grep -qvP "\tCompleted\t-\t(\d+)\t\1\t" "$work/list.out" &&
    fail "a resumed transfer is not complete: $(grep -vP "\tCompleted\t-\t(\d+)\t\1\t" "$work/list.out" | head -n 2)"
  echo "records-kill-loop: a record took $took ms; $(echo $ids | wc -w) of $runs killed runs had written one" >&2
}

# kill_at CALL: the first CALL of a run is answered with SIGKILL.
kill_at() {
  local call=$1 tmp=$work/at-$1-tmp dest=$work/at-$1-dest status=0
  command -v strace >/dev/null || skip "strace is not installed"
  strace -f -qq -o /dev/null true 2>/dev/null || skip "ptrace is not allowed here"
  mkdir -p "$tmp"
  TMPDIR=$tmp timeout 120 strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:signal=KILL:when=1" \
    "$kiv" get crash rec --dest "$dest" --keep-record "${engine[@]}" >/dev/null 2>"$work/at.err" ||
    status=$?
  [ "$status" = 137 ] || fail "the run was not killed at $call (exit $status): $(head -c 300 "$work/at.err")"
  check_listing "$tmp"
  TMPDIR=$tmp timeout 120 "$kiv" get crash rec --dest "$dest" --keep-record "${engine[@]}" \
    >/dev/null 2>"$work/again.err" || fail "the next kiv get exited $?: $(head -c 500 "$work/again.err")"
  bad=$(same_files "$dest") || fail "after the next kiv get $bad differs from the published file"
  check_listing "$tmp"
}

cut_records() {
  local tmp=$work/cut-tmp folder id status length full
  mkdir -p "$tmp"
  folder="$tmp/Brightel Technologies/Fennimore/transfers"
  id=$(TMPDIR=$tmp timeout 120 "$kiv" get crash rec --dest "$work/cut-dest" --keep-record "${engine[@]}") ||
    fail "kiv get exited $?"
  cp "$folder/$id.json" "$work/whole.json"
  # The record without its line end, then cut before its last byte, and shorter.
  full=$(tr -d '\n' <"$work/whole.json" | wc -c)
  for length in 0 1 20 60 $((full - 1)); do
    head -c "$length" "$work/whole.json" >"$folder/$id.json"
    status=0
    TMPDIR=$tmp timeout 60 "$kiv" transfers >"$work/list.out" 2>"$work/list.err" || status=$?
    [ "$status" = 0 ] || fail "kiv transfers with the record cut at $length bytes exited $status: $(head -c 300 "$work/list.err")"
    # Listed, never taken for a transfer: the row says it cannot be read and why.
    [ "$(wc -l <"$work/list.out")" = 1 ] && grep -qP "^$id\tunreadable\t" "$work/list.out" ||
      fail "kiv transfers does not show the record cut at $length bytes as unreadable: $(cat "$work/list.out")"
    status=0
    TMPDIR=$tmp timeout 60 "$kiv" resume "$id" "${engine[@]}" >/dev/null 2>"$work/resume.err" || status=$?
    [ "$status" = 1 ] && grep -q "no stored transfer" "$work/resume.err" ||
      fail "kiv resume of a record cut at $length bytes exited $status: $(head -c 300 "$work/resume.err")"
  done
  # Whole again, it is listed again.
  cp "$work/whole.json" "$folder/$id.json"
  check_listing "$tmp"
  [ "$(cut -c1-32 "$work/list.out")" = "$id" ] || fail "the whole record is not listed: $(cat "$work/list.out")"
}

fault_case records-kill-loop kill_loop
for call in fdatasync link rename; do
  fault_case "records-kill-at-$call" kill_at "$call"
done
fault_case records-cut cut_records
fault_cases_end
