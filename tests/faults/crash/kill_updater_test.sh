#!/usr/bin/env bash
# kill -9 of the demo updater (terminal mode) in the middle of its download, then the updater
# started again: it verifies what is there, asks for no chunk the kill left whole, and launches
# the program once everything is in place.
#   kill_updater_test.sh KEMBA_UPDATER_DEMO KIV LOCAL_CDN
set -euo pipefail
demo=$1
kiv=$2
local_cdn=$3
here=$(cd "$(dirname "$0")" && pwd)
KIV_ROOT=$(cd "$here/../../.." && pwd)
# shellcheck source=../../../scripts/lib/demo_package.sh
source "$KIV_ROOT/scripts/lib/demo_package.sh"
# shellcheck source=../../support/cdn_test.sh
source "$KIV_ROOT/tests/support/cdn_test.sh"
# shellcheck source=fault_cases.sh
source "$here/fault_cases.sh"
kiv_cdn_test_begin "$local_cdn" fault-kill-updater 8000

mib=96
[ "${KIV_FAULTS_FULL:-0}" = 1 ] && mib=512
kiv_demo_sources "$work" "$mib"
key=()
# Where the demo build trusts a publisher key of its own, the packages are signed with it.
if declare -F kiv_demo_key >/dev/null; then
  build=$(cd "$(dirname "$demo")/../.." && pwd)
  # Made once per build; the lock keeps two tests of this build from making it together.
  exec 9>"$build/demo-key.lock"
  flock -w 60 9 || fail "the demo key stays locked"
  kiv_demo_key "$kiv" "$build"
  exec 9>&-
  key=("$build/demo-key/demo.key")
fi
kiv_demo_publish "$kiv" "$work" "$work/root" "$base" "${key[@]}" >/dev/null
"$local_cdn" up --root "$work/root" --base-port "$base" >/dev/null
node_logs=("$KIV_CDN_STATE"/logs/node-{1,2,3}.access.log)
package="$(kiv_demo_string 103)/$(kiv_demo_string 108)/$(kiv_demo_string 106)"
package=${package%/}
[ -n "$(kiv_demo_string 106)" ] || package="$package/1.0.0"
app=$work/src/app
mapfile -t files < <(cd "$app" && find . -type f -printf '%P\n' | LC_ALL=C sort)
chunks=0
for f in "${files[@]}"; do chunks=$((chunks + ($(stat -c %s "$app/$f") + 1048575) / 1048576)); done

# The updater in terminal mode with its own temporary folder, in the background; its pid in $pid.
start_updater() {
  env -u DISPLAY -u WAYLAND_DISPLAY LANG=C.UTF-8 TMPDIR="$work/tmp" \
    KEMBA_DEMO_RECORD="$work/argv" "$demo" log=-1 </dev/null >"$work/$1.out" 2>"$work/$1.err" &
  pid=$!
}

kill_and_restart() {
  local data="$work/tmp/Kemba/Corvan Update/KLV" verified=0 deadline status logged whole again
  mkdir -p "$work/tmp"
  start_updater first
  deadline=$((SECONDS + 120))
  # Frozen while its work log is read; killed once a third of the program's chunks verified.
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
    sleep 0.005
    kill -STOP "$pid" 2>/dev/null || break
    verified=$(cat "$data"/logs/Log.* 2>/dev/null | grep -c '"name":"VerifyChunkWork".*"result":"0"' || true)
    [ "$verified" -ge $((chunks / 3)) ] && break
    kill -CONT "$pid" 2>/dev/null || break
  done
  kill -0 "$pid" 2>/dev/null || fail "the updater ended before the kill: $(tail -c 300 "$work/first.err")"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  [ ! -e "$work/argv" ] || fail "the program was launched before the download was complete"
  fault_wait_quiet "${node_logs[@]}"
  logged=$(cat "$data"/logs/Log.* | grep -c '"name":"VerifyChunkWork".*"result":"0"' || true)
  fault_whole_chunks "$app" "$data" 1048576 "${files[@]}" | LC_ALL=C sort -u >"$work/whole"
  whole=$(wc -l <"$work/whole")
  [ "$whole" -lt "$chunks" ] || fail "the kill came after the whole program was on the disk"

  local before
  before=$(fault_log_lines "${node_logs[@]}")
  start_updater second
  for _ in $(seq 1200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { kill -KILL "$pid"; fail "the second run did not end within 120 s"; }
  status=0
  wait "$pid" || status=$?
  [ "$status" = 0 ] || fail "the second run exited $status: $(tail -c 400 "$work/second.err")"
  [ -e "$work/argv" ] || fail "the second run did not launch the program"
  for f in "${files[@]}"; do cmp -s "$app/$f" "$data/$f" || fail "$f differs from the published file"; done
  fault_wait_quiet "${node_logs[@]}"
  fault_requested_since "$package" "$before" "${node_logs[@]}" | LC_ALL=C sort -u >"$work/again"
  again=$(LC_ALL=C comm -12 "$work/whole" "$work/again" | head -n 3 | tr '\n' ';')
  [ -z "$again" ] || fail "the second run asked again for chunks the kill left whole: $again"
  [ -s "$work/again" ] || fail "the second run asked for nothing of the program's package (is the path $package right?)"
  echo "updater: killed with $logged chunks verified in the log and $whole of $chunks whole; the second run fetched $(wc -l <"$work/again")" >&2
}

fault_case "kill-9-updater-${mib}MiB" kill_and_restart
fault_cases_end
