#!/usr/bin/env bash
# Full disks: "kiv get --retries 0" with its destination, its records folder (TMPDIR) or its
# signing state ($XDG_STATE_HOME) on a small tmpfs of its own, mounted in a private user and
# mount namespace (unshare -rm), against the local CDN with a package of many files.
#   full_disk_test.sh KIV LOCAL_CDN
# Cases:
#   disk-too-small        the destination's file system is smaller than the package: the storage
#                         error, exit 1; nothing outside the destination changes but the records
#                         and logs; no file is left executable
#   disk-filled-midway    another file fills the destination's file system between files: the
#                         storage error, exit 1, nothing executable; once it is removed "kiv get"
#                         completes and asks for no chunk that was whole at the failure
#   disk-update-full      an update (version 2.0 over 1.0, changed files of the same size) on a
#                         disk with no room left: the storage error, exit 1, and every installed
#                         file still holds its 1.0 bytes (the program still runs); with room
#                         again the update completes
#   disk-records-full     the records folder full: the transfer fails clearly, and leaves no
#                         record that is not whole
#   disk-state-full       the signing state full (--trusted-key): refused (status 2) before
#                         anything is fetched, naming the state and the full disk; no state file
#                         that is not whole; completes once there is room
# Every case is skipped where user namespaces (or tmpfs mounts in them) are not allowed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../crash/fault_cases.sh
source "$here/../crash/fault_cases.sh"

storage_full="Not enough storage. Free some space and please try again."
storage_trouble="Trouble writing to storage. Make sure the user account has sufficient permissions and please try again."
chunk=262144

# --- Inside the namespace: "full_disk_test.sh --inside CASE"; the setup is in the environment.
if [ "${1:-}" = --inside ]; then
  trap '[ -f "$work/.fault-reason" ] || echo "line $LINENO: \"$BASH_COMMAND\" failed" >"$work/.fault-reason"' ERR
  # shellcheck disable=SC2206
  engine=($FAULT_ENGINE)
  kiv=$FAULT_KIV
  src=$work/src
  mapfile -t files < <(cd "$src" && find . -type f -printf '%P\n' | LC_ALL=C sort)
  mapfile -t node_logs < <(ls "$KIV_CDN_STATE"/logs/node-*.access.log)
  # mount_small FOLDER SIZE
  mount_small() { mkdir -p "$1" && mount -t tmpfs -o "size=$2" tmpfs "$1"; }
  fill() { dd if=/dev/zero of="$1" bs=64k status=none 2>/dev/null || true; }
  # get DEST [OPTIONS]: kiv get, its exit status in $status, its standard error in $work/get.err
  get() {
    local dest=$1
    shift
    status=0
    timeout 120 "$kiv" get disk many --dest "$dest" --retries 0 "${engine[@]}" "$@" \
      >"$work/get.out" 2>"$work/get.err" || status=$?
  }
  no_executable() {
    local x
    x=$(find "$1" -type f -perm /111 2>/dev/null | head -n 3 | tr '\n' ' ')
    [ -z "$x" ] || fail "files left executable after the failure: $x"
  }
  storage_error() { # the error line names the full disk, the exit status is 1
    [ "$status" = 1 ] || fail "kiv get exited $status: $(head -c 400 "$work/get.err")"
    grep -qxF "kiv get: $storage_full" "$work/get.err" ||
      fail "no storage error: $(head -c 400 "$work/get.err")"
  }
  whole_records() { # every record in the records folder of TMPDIR $1 is whole
    local r
    for r in "$1/Brightel Technologies/Fennimore/transfers/"*.json; do
      [ -e "$r" ] || continue
      tail -c 2 "$r" | grep -q '}' || fail "a record is cut: $r: $(head -c 200 "$r")"
    done
    find "$1/Brightel Technologies/Fennimore/transfers" -name '.*.tmp' 2>/dev/null | grep -q . &&
      fail "temporary records were left: $(find "$1/Brightel Technologies/Fennimore/transfers" -name '.*.tmp')"
    return 0
  }
  snapshot() { # everything below $work but the mounts, the records and logs and the CDN's state
    find "$work" -mindepth 1 \( -path "$work/mnt" -o -path "$work/tmp*" -o -path "$KIV_CDN_STATE" -o \
      -name '.fault-reason' -o -name 'get.*' \) -prune -o -printf '%p %s %T@ %m\n' | LC_ALL=C sort
  }

  case $2 in
    too-small)
      mount_small "$work/mnt" 4m || skip "no tmpfs in the namespace"
      export TMPDIR=$work/tmp-small
      mkdir -p "$TMPDIR"
      before=$(snapshot)
      get "$work/mnt/dest"
      storage_error
      grep -q "^  reason: .*needs .* where .* are free" "$work/get.err" ||
        fail "the reason does not give the sizes: $(cat "$work/get.err")"
      ! grep -q "record of .* stays" "$work/get.err" ||
        fail "a transfer that never started speaks of its record: $(cat "$work/get.err")"
      [ "$(snapshot)" = "$before" ] || fail "files outside the destination changed: $(diff <(echo "$before") <(snapshot) | head -n 4 | tr '\n' ' ')"
      no_executable "$work/mnt"
      whole_records "$TMPDIR"
      ;;
    filled-midway)
      # Room for the package and a little more; the filler takes the rest once a third of the
      # files are in. The run is frozen while the filler is written. The moment is told by the
      # files in the destination, which appear as they are opened; the work log's lines come
      # from the log's own threads and can trail a fast download by all of it.
      mount_small "$work/mnt" 24m || skip "no tmpfs in the namespace"
      export TMPDIR=$work/tmp-filled
      mkdir -p "$TMPDIR"
      "$kiv" get disk many --dest "$work/mnt/dest" --retries 0 "${engine[@]}" --log-level -1 \
        >"$work/get.out" 2>"$work/get.err" &
      pid=$!
      logs="$TMPDIR/Brightel Technologies/Fennimore/logs"
      opened=0
      deadline=$((SECONDS + 120))
      while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
        sleep 0.002
        kill -STOP "$pid" 2>/dev/null || break
        opened=$( (find "$work/mnt/dest" -type f 2>/dev/null || true) | wc -l)
        [ "$opened" -ge $((${#files[@]} / 3)) ] && break
        kill -CONT "$pid" 2>/dev/null || break
      done
      kill -0 "$pid" 2>/dev/null || fail "kiv get ended before the filler: $(head -c 300 "$work/get.err")"
      fill "$work/mnt/filler"
      kill -CONT "$pid"
      status=0
      for _ in $(seq 1200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -0 "$pid" 2>/dev/null && { kill -KILL "$pid"; fail "kiv get did not end within 120 s on the full disk"; }
      wait "$pid" || status=$?
      storage_error
      no_executable "$work/mnt"
      whole_records "$TMPDIR"
      logged=$(cat "$logs"/Log.* | grep -c '"name":"VerifyChunkWork".*"result":"0"' || true)
      fault_whole_chunks "$src" "$work/mnt/dest" "$chunk" "${files[@]}" | LC_ALL=C sort -u >"$work/whole"
      whole=$(wc -l <"$work/whole")
      [ "$whole" -ge "$logged" ] ||
        fail "the work log has $logged verified chunks, but only $whole are whole on the disk"
      [ "$whole" -lt "$FAULT_CHUNKS" ] || fail "the whole package was in place despite the filler"
      # Room again: the next run completes and fetches only what was not whole.
      rm "$work/mnt/filler"
      fault_wait_quiet "${node_logs[@]}"
      before=$(fault_log_lines "${node_logs[@]}")
      get "$work/mnt/dest" --quiet
      [ "$status" = 0 ] || fail "kiv get after the filler was removed exited $status: $(head -c 400 "$work/get.err")"
      fault_wait_quiet "${node_logs[@]}"
      fault_requested_since disk/many/1.0 "$before" "${node_logs[@]}" | LC_ALL=C sort -u >"$work/again"
      again=$(LC_ALL=C comm -12 "$work/whole" "$work/again" | head -n 3 | tr '\n' ';')
      [ -z "$again" ] || fail "chunks that were whole at the failure were asked for again: $again"
      for f in "${files[@]}"; do
        cmp -s "$src/$f" "$work/mnt/dest/$f" || fail "$f differs from the published file"
      done
      [ -x "$work/mnt/dest/bin/run.sh" ] || fail "the package's program is not executable once complete"
      echo "disk-filled-midway: $logged verified in the log, $whole of $FAULT_CHUNKS whole at the failure, $(wc -l <"$work/again") fetched after" >&2
      ;;
    update-full)
      mount_small "$work/mnt" 24m || skip "no tmpfs in the namespace"
      export TMPDIR=$work/tmp-update
      mkdir -p "$TMPDIR"
      get "$work/mnt/dest"
      [ "$status" = 0 ] || fail "kiv get of 1.0 exited $status: $(head -c 400 "$work/get.err")"
      fill "$work/mnt/filler"
      get "$work/mnt/dest" --version 2.0
      storage_error
      for f in "${files[@]}"; do
        cmp -s "$src/$f" "$work/mnt/dest/$f" || fail "$f no longer holds its installed bytes"
      done
      [ -x "$work/mnt/dest/bin/run.sh" ] || fail "the installed program lost its execute bit"
      rm "$work/mnt/filler"
      get "$work/mnt/dest" --version 2.0 --quiet
      [ "$status" = 0 ] || fail "the update with room again exited $status: $(head -c 400 "$work/get.err")"
      for f in "${files[@]}"; do
        cmp -s "$work/src2/$f" "$work/mnt/dest/$f" || fail "$f is not the 2.0 file after the update"
      done
      [ -z "$(find "$work/mnt/dest" -name '.*.kiv-*')" ] || fail "temporary files were left: $(find "$work/mnt/dest" -name '.*.kiv-*')"
      ;;
    records-full)
      mount_small "$work/tmp-records" 1m || skip "no tmpfs in the namespace"
      fill "$work/tmp-records/filler"
      export TMPDIR=$work/tmp-records
      get "$work/dest-records" --keep-record
      [ "$status" = 1 ] ||
        fail "kiv get with its records folder full exited $status (the transfer's record could not be kept): $(head -c 400 "$work/get.err")"
      grep -qxF -e "kiv get: $storage_full" -e "kiv get: $storage_trouble" "$work/get.err" ||
        fail "no storage error: $(head -c 400 "$work/get.err")"
      whole_records "$TMPDIR"
      ;;
    state-full)
      mount_small "$work/state-home" 1m || skip "no tmpfs in the namespace"
      fill "$work/state-home/filler"
      export XDG_STATE_HOME=$work/state-home TMPDIR=$work/tmp-state
      mkdir -p "$TMPDIR"
      status=0
      timeout 120 "$kiv" get disk signed --dest "$work/dest-state" --retries 0 "${engine[@]}" \
        --trusted-key "$work/ka.pub" >/dev/null 2>"$work/get.err" || status=$?
      # The state folder cannot be made on the full disk: refused before anything is fetched.
      [ "$status" = 2 ] || fail "kiv get with its signing state full exited $status: $(head -c 400 "$work/get.err")"
      grep -q "the trust state cannot be used.*No space left on device" "$work/get.err" ||
        fail "the refusal does not name the state and the full disk: $(head -c 400 "$work/get.err")"
      state=$XDG_STATE_HOME/kiv/sequences
      [ ! -e "$state" ] || fail "a state file was written on the full disk: $(head -c 200 "$state")"
      [ ! -e "$state.new" ] || fail "a half-made state file was left on the full disk"
      [ ! -e "$work/dest-state" ] || [ -z "$(find "$work/dest-state" -type f -size +0)" ] ||
        fail "files were downloaded without the sequence being kept"
      whole_records "$TMPDIR"
      # Room again: the download completes and keeps the sequence whole.
      rm "$XDG_STATE_HOME/filler"
      status=0
      timeout 120 "$kiv" get disk signed --dest "$work/dest-state" --retries 0 "${engine[@]}" \
        --trusted-key "$work/ka.pub" >/dev/null 2>"$work/get.err" || status=$?
      [ "$status" = 0 ] || fail "kiv get with room again exited $status: $(head -c 400 "$work/get.err")"
      # The package's sequence, with the id of the key that signed it.
      grep -qE "^seq [0-9a-f]+ [0-9a-f]+ 1 [0-9a-f]{16}\$" "$state" ||
        fail "the kept sequence is not whole: $(cat "$state")"
      ;;
  esac
  exit 0
fi

# --- Outside: the CDN, the package, and one namespace per case.
kiv=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
local_cdn=$2
# shellcheck source=../../support/cdn_test.sh
source "$here/../../support/cdn_test.sh"
# The shared fail() and skip() of the cases again (cdn_test.sh has its own fail).
source "$here/../crash/fault_cases.sh"
kiv_cdn_test_begin "$local_cdn" fault-disk 8000

# A package of many files (18 MiB in 31 files of 256 KiB chunks), with a program to run.
src=$work/src
mkdir -p "$src/bin" "$src/maps"
for i in $(seq 1 30); do head -c $((300000 + i * 20011)) /dev/urandom >"$src/maps/part-$i.bin"; done
printf '#!/bin/sh\necho started\n' >"$src/bin/run.sh"
(cd "$work" && "$kiv" keygen --out ka >/dev/null)
"$kiv" publish "$src" --root "$work/root" --partner disk --package many --version 1.0 \
  --run bin/run.sh --chunk-size 256K --quiet
# Version 2.0: three files changed in place (same sizes), the program too.
cp -a "$src" "$work/src2"
for i in 3 11 29; do printf 'two' | dd of="$work/src2/maps/part-$i.bin" bs=1 seek=70000 conv=notrunc status=none; done
printf '#!/bin/sh\necho startez\n' >"$work/src2/bin/run.sh"
"$kiv" publish "$work/src2" --root "$work/root" --partner disk --package many --version 2.0 \
  --run bin/run.sh --chunk-size 256K --no-current --quiet
"$kiv" publish "$src" --root "$work/root" --partner disk --package signed --version 1.0 \
  --run bin/run.sh --chunk-size 256K --sign "$work/ka.key" --quiet
"$kiv" publish-nodes --root "$work/root" --partner disk --quiet --sign "$work/ka.key" \
  --node "n1,127.0.0.1:$((base + 1))" --node "n2,127.0.0.1:$((base + 2))" \
  --node "n3,127.0.0.1:$((base + 3))"
"$local_cdn" up --root "$work/root" >/dev/null

total=0
for f in "$src"/bin/run.sh "$src"/maps/*; do total=$((total + ($(stat -c %s "$f") + chunk - 1) / chunk)); done
export work KIV_CDN_STATE FAULT_KIV=$kiv FAULT_CHUNKS=$total
export FAULT_ENGINE="--manifest-host 127.0.0.1:$base --geolocation-url http://127.0.0.1:$((base + 4))/geo-location --no-analytics"

in_namespace() {
  local why
  why=$(unshare -rm true 2>&1) || skip "no private user and mount namespace here (unshare -rm: $why)"
  unshare -rm bash "$here/full_disk_test.sh" --inside "$1"
}

for name in too-small filled-midway update-full records-full state-full; do
  fault_case "disk-$name" in_namespace "$name"
done
fault_cases_end
