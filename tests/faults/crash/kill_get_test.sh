#!/usr/bin/env bash
# kill -9 of "kiv get" at moments spread over a large download, each followed by "kiv get" into
# the same destination: the files end byte-identical, and no chunk that was whole on the disk at
# a kill (which includes every chunk whose verification the work log had by then) is requested
# again by the next run.
#   kill_get_test.sh KIV LOCAL_CDN
# The CI size is 5 moments of a 256 MiB package; KIV_FAULTS_FULL=1 makes it 20 moments of 1 GiB.
#
# Each run is frozen (SIGSTOP) every few milliseconds while its work log is read, and killed
# while frozen once it has logged enough verified chunks: the moment does not depend on how
# fast or loaded the machine is.
set -euo pipefail
kiv=$1
local_cdn=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../support/cdn_test.sh
source "$here/../../support/cdn_test.sh"
# shellcheck source=fault_cases.sh
source "$here/fault_cases.sh"
kiv_cdn_test_begin "$local_cdn" fault-kill-get 8000

if [ "${KIV_FAULTS_FULL:-0}" = 1 ]; then size_mib=1024 moments=20; else size_mib=256 moments=5; fi
chunk=1048576

# A package of several files, most of the size in two big ones, one not a whole number of
# chunks, one empty; published by hard links, so it takes no second copy.
src=$work/src
mkdir -p "$src/data/sub" "$src/bin"
head -c $((size_mib * chunk * 5 / 8)) /dev/urandom >"$src/data/first.bin"
head -c $((size_mib * chunk * 3 / 8 - 3 * chunk)) /dev/urandom >"$src/data/sub/second.bin"
head -c $((2 * chunk + 12345)) /dev/urandom >"$src/data/sub/odd.bin"
printf '#!/bin/sh\necho started\n' >"$src/bin/start.sh"
: >"$src/empty.txt"
"$kiv" publish "$src" --root "$work/root" --partner crash --package big --version 1.0 \
  --run bin/start.sh --chunk-size 1M --link --quiet
"$kiv" publish-nodes --root "$work/root" --partner crash --quiet \
  --node "n1,127.0.0.1:$((base + 1))" --node "n2,127.0.0.1:$((base + 2))" \
  --node "n3,127.0.0.1:$((base + 3))"
"$local_cdn" up --root "$work/root" >/dev/null
node_logs=("$KIV_CDN_STATE"/logs/node-{1,2,3}.access.log)
engine=(--manifest-host "127.0.0.1:$base" --geolocation-url "http://127.0.0.1:$((base + 4))/geo-location"
  --no-analytics --quiet --retries 2)

# Every chunk of the package as "path offset length", one a line.
mapfile -t files < <(cd "$src" && find . -type f -printf '%P\n' | LC_ALL=C sort)
chunks=()
for f in "${files[@]}"; do
  size=$(stat -c %s "$src/$f")
  for ((offset = 0; offset < size; offset += chunk)); do
    length=$((size - offset < chunk ? size - offset : chunk))
    chunks+=("$f $offset $length")
  done
done
total=${#chunks[@]}

verified_in() { grep -c '"name":"VerifyChunkWork".*"result":"0"' "$1" 2>/dev/null || true; }

crash_moments() {
  local dest=$work/dest target whole=0 status log before pid logged state
  local done_early=0
  rm -rf "$dest"
  : >"$work/whole.before"
  for k in $(seq 1 $((moments + 1))); do
    mkdir -p "$work/run-$k/tmp"
    before=$(fault_log_lines "${node_logs[@]}")
    # The moment: k parts of moments+2 of the package's chunks verified, and always past what
    # the earlier runs left whole, so that every run fetches something before it dies. The last
    # moment stays well short of the end: the work log's lines come from the log's own threads
    # and can trail the download.
    target=$((total * k / (moments + 2)))
    [ "$target" -gt "$whole" ] || target=$((whole + 1))
    # kiv itself, not a wrapper, gets the signals; the loop below bounds the run's time.
    TMPDIR=$work/run-$k/tmp "$kiv" get crash big --dest "$dest" "${engine[@]}" \
      --log-level -1 >"$work/run-$k.out" 2>"$work/run-$k.err" &
    pid=$!
    killed=0
    deadline=$((SECONDS + 300))
    if [ "$k" -le "$moments" ]; then
      while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
        sleep 0.005
        kill -STOP "$pid" 2>/dev/null || break
        log=$(ls "$work/run-$k/tmp/Brightel Technologies/Fennimore/logs/"Log.* 2>/dev/null | head -n1 || true)
        if [ -n "$log" ] && [ "$(verified_in "$log")" -ge "$target" ]; then
          kill -KILL "$pid"
          killed=1
          break
        fi
        kill -CONT "$pid" 2>/dev/null || break
      done
    else
      while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
    fi
    if [ "$killed" = 0 ] && kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid"
      fail "run $k did not end within 300 s"
    fi
    status=0
    wait "$pid" 2>/dev/null || status=$?
    if [ "$killed" = 1 ]; then
      [ "$status" = 137 ] || fail "run $k: killed, but exited $status"
    else
      [ "$status" = 0 ] || fail "run $k exited $status: $(head -c 600 "$work/run-$k.err")"
      [ "$k" -gt "$moments" ] || { done_early=1; echo "run $k completed before its kill" >&2; }
    fi
    fault_wait_quiet "${node_logs[@]}"

    # What this run asked for must not include a chunk the last kill left whole.
    fault_requested_since crash/big/1.0 "$before" "${node_logs[@]}" | LC_ALL=C sort -u >"$work/requested.$k"
    again=$(LC_ALL=C comm -12 "$work/whole.before" "$work/requested.$k" | head -n 3 | tr '\n' ';')
    [ -z "$again" ] || fail "run $k asked again for chunks that were whole at the kill before it: $again"

    [ "$killed" = 1 ] || break
    log=$(ls "$work/run-$k/tmp/Brightel Technologies/Fennimore/logs/"Log.* | head -n1)
    logged=$(verified_in "$log")
    fault_whole_chunks "$src" "$dest" "$chunk" "${files[@]}" | LC_ALL=C sort -u >"$work/whole.before"
    whole=$(wc -l <"$work/whole.before")
    echo "kill $k: $logged chunks verified in the work log, $whole of $total whole on the disk, $(wc -l <"$work/requested.$k") requested" >&2
    # Every verification the log had before the kill stands for a chunk whose bytes are there.
    [ "$whole" -ge "$logged" ] ||
      fail "kill $k: the work log had $logged verified chunks, but only $whole are whole on the disk"
    [ "$whole" -lt "$total" ] || fail "kill $k came after the whole package was on the disk"
  done
  [ "$done_early" = 0 ] || fail "a run completed before its kill; the moments are not spread"
  state=$(cd "$src" && find . -type f -printf '%P\n' | while read -r f; do
    cmp -s "$src/$f" "$dest/$f" || echo "$f"; done)
  [ -z "$state" ] || fail "after the last run these differ from the published files: $state"
  [ -x "$dest/bin/start.sh" ] || fail "the package's program is not executable at the end"
}

fault_case "kill-9-get-${moments}x${size_mib}MiB" crash_moments
fault_cases_end
