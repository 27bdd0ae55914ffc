#!/usr/bin/env bash
# "kiv get --sync", seen with strace -f: every file of the transfer and the parent folder of every
# entry it created (files, folders, the destination and any folder made on the way to it) are
# flushed (fdatasync or fsync) after that entry was made and written, and before the completion
# is reported ("done:" on standard error, the completion line of the work log).
#   sync_flush_test.sh KIV LOCAL_CDN
# Cases:
#   sync-new-destination   a destination folder that does not exist yet
#   sync-new-path          a destination three folders below the last one that exists
#   sync-over-partial      a destination that already holds part of the package
#   no-sync-is-seen        without --sync the same check finds what was not flushed (the check
#                          itself can fail)
# Skipped where strace is missing or ptrace is not allowed.
set -euo pipefail
kiv=$1
local_cdn=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../support/cdn_test.sh
source "$here/../../support/cdn_test.sh"
# shellcheck source=fault_cases.sh
source "$here/fault_cases.sh"
kiv_cdn_test_begin "$local_cdn" fault-sync 8000

src=$work/src
mkdir -p "$src/data/sub/deeper" "$src/bin"
head -c $((3 * 1048576 + 100)) /dev/urandom >"$src/data/big.bin"
head -c 5000 /dev/urandom >"$src/data/sub/deeper/small.bin"
printf '#!/bin/sh\necho started\n' >"$src/bin/start.sh"
: >"$src/data/sub/empty.txt"
"$kiv" publish "$src" --root "$work/root" --partner crash --package sync --version 1.0 \
  --run bin/start.sh --chunk-size 1M --quiet
"$kiv" publish-nodes --root "$work/root" --partner crash --quiet \
  --node "n1,127.0.0.1:$((base + 1))" --node "n2,127.0.0.1:$((base + 2))"
"$local_cdn" up --root "$work/root" >/dev/null
engine=(--manifest-host "127.0.0.1:$base" --geolocation-url "http://127.0.0.1:$((base + 4))/geo-location"
  --no-analytics)

# traced_get NAME DEST [OPTIONS...]: kiv get under strace, one trace file per thread, merged
# into $work/NAME.trace in the order of the calls' start times.
traced_get() {
  local name=$1 dest=$2 status=0
  shift 2
  mkdir -p "$work/$name.tmp" "$work/$name.st"
  TMPDIR=$work/$name.tmp timeout 120 strace -ff -ttt -T -y -s 256 -o "$work/$name.st/t" \
    -e trace=openat,mkdir,mkdirat,renameat,renameat2,fsync,fdatasync,write,pwrite64,pwritev,pwritev2,writev \
    "$kiv" get crash sync --dest "$dest" "${engine[@]}" "$@" >"$work/$name.out" 2>"$work/$name.err" ||
    status=$?
  [ "$status" = 0 ] || fail "kiv get exited $status: $(grep -v '^Initializing' "$work/$name.err" | head -c 500)"
  grep -q "done:" "$work/$name.err" || fail "kiv get reported no completion: $(cat "$work/$name.err")"
  cat "$work/$name.st"/t.* | LC_ALL=C sort -n -k1,1 >"$work/$name.trace"
  local f
  for f in $(cd "$src" && find . -type f); do
    cmp -s "$src/$f" "$dest/$f" || fail "$f differs from the published file"
  done
}

# unflushed NAME ROOT: what the trace shows was created or written below ROOT (a folder that
# existed before) but not flushed in time, one "what: path" a line; nothing when all was.
unflushed() {
  awk -v root="$2/" '
    function at(line) { return line + 0 }
    function took(line,   t) { t = line; sub(/.*</, "", t); sub(/>$/, "", t); return t + 0 }
    function fdpath(text,   p) { p = text; sub(/^[0-9]+</, "", p); sub(/>.*/, "", p); return p }
    function parent(path) { sub(/\/[^\/]*$/, "", path); return path }
    function below(path) { return index(path "/", root) == 1 }
    {
      start = at($0); end = start + took($0)
      call = $2; sub(/\(.*/, "", call)
      args = $0; sub(/^[0-9.]+ [a-z0-9_]+\(/, "", args)
    }
    call == "mkdir" && / = 0 </ {
      p = args; sub(/^"/, "", p); sub(/".*/, "", p)
      made[p] = end; kind[p] = "folder"; next
    }
    call == "mkdirat" && / = 0 </ {
      d = fdpath(args); n = args; sub(/^[^"]*"/, "", n); sub(/".*/, "", n)
      made[d "/" n] = end; kind[d "/" n] = "folder"; next
    }
    # A rename over a final name is a new entry in the target folder (the file itself was
    # flushed under its temporary name).
    call ~ /^renameat2?$/ && / = 0 </ {
      n = args; sub(/^[0-9]+<[^>]*>, "[^"]*", /, "", n)
      d = fdpath(n); sub(/^[0-9]+<[^>]*>, "/, "", n); sub(/".*/, "", n)
      made[d "/" n] = end; kind[d "/" n] = "renamed"; next
    }
    call == "openat" && /O_CREAT/ && / = [0-9]+</ {
      p = $0; sub(/.* = [0-9]+</, "", p); sub(/> <[0-9.]+>$/, "", p)
      if (!(p in made)) { made[p] = end; kind[p] = "file" }
      next
    }
    (call == "fsync" || call == "fdatasync") && / = 0 </ {
      n = ++flushes; flushPath[n] = fdpath(args); flushStart[n] = start; flushEnd[n] = end; next
    }
    call ~ /^(write|pwrite64|pwritev|pwritev2|writev)$/ {
      p = fdpath(args)
      if (done == "" && ((args ~ /^2</ && /done: /) || (p ~ /\/logs\/Log\./ && /\\"event\\":\\"Complete\\"/))) done = start
      if (!(p in lastWrite) || end > lastWrite[p]) lastWrite[p] = end
    }
    function flushed(path, after,   i) {
      for (i = 1; i <= flushes; i++)
        if (flushPath[i] == path && flushStart[i] >= after && flushEnd[i] <= done) return 1
      return 0
    }
    END {
      if (done == "") { print "completion: never reported"; exit }
      for (p in made) {
        if (!below(p)) continue
        if (kind[p] == "file") {
          after = made[p]; if (p in lastWrite && lastWrite[p] > after) after = lastWrite[p]
          if (!flushed(p, after)) print "file not flushed: " p
        }
        if (!flushed(parent(p), made[p])) print "folder not flushed after its new entry: " parent(p) " (" kind[p] " " p ")"
      }
      for (p in lastWrite)
        if (below(p) && !(p in made) && !flushed(p, lastWrite[p])) print "written file not flushed: " p
    }' "$work/$1.trace" | LC_ALL=C sort
}

need_strace() {
  command -v strace >/dev/null || skip "strace is not installed"
  strace -f -qq -o /dev/null true 2>/dev/null || skip "ptrace is not allowed here"
}

# check NAME ROOT: nothing below ROOT was left unflushed, and the trace saw the package's files.
check() {
  local missing
  missing=$(unflushed "$1" "$2")
  [ -z "$missing" ] || fail "$(echo "$missing" | head -n 4 | tr '\n' ';')"
  # Flushed under its temporary name (".empty.txt.kiv-..."), before the commit renames it.
  grep -qE "fdatasync\([0-9]*<[^>]*/data/sub/(empty\.txt|\.empty\.txt\.kiv-[0-9a-f-]+)>\) = 0" "$work/$1.trace" ||
    fail "the trace shows no flush of the empty file"
}

new_destination() {
  need_strace
  mkdir -p "$work/out1"
  traced_get new1 "$work/out1/dest" --sync
  check new1 "$work/out1"
}

new_path() {
  need_strace
  mkdir -p "$work/out2"
  traced_get new2 "$work/out2/a/b/dest" --sync
  check new2 "$work/out2"
}

over_partial() {
  need_strace
  mkdir -p "$work/out3/dest/data"
  # One file whole and one cut short: the rest of the package is new.
  cp "$src/data/big.bin" "$work/out3/dest/data/big.bin"
  mkdir -p "$work/out3/dest/bin"
  head -c 10 "$src/bin/start.sh" >"$work/out3/dest/bin/start.sh"
  traced_get partial "$work/out3/dest" --sync
  check partial "$work/out3"
  # The file cut short was written again, so it is flushed too.
  grep -qE "fdatasync\([0-9]*<$work/out3/dest/bin/(start\.sh|\.start\.sh\.kiv-[0-9a-f-]+)>\) = 0" "$work/partial.trace" ||
    fail "the repaired bin/start.sh was not flushed"
}

no_sync_is_seen() {
  need_strace
  mkdir -p "$work/out4"
  traced_get plain "$work/out4/dest"
  missing=$(unflushed plain "$work/out4")
  echo "$missing" | grep -qE "file not flushed: $work/out4/dest/data/(big\.bin|\.big\.bin\.kiv-[0-9a-f-]+)" ||
    fail "without --sync the check did not find the unflushed big.bin: $missing"
}

fault_case sync-new-destination new_destination
fault_case sync-new-path new_path
fault_case sync-over-partial over_partial
fault_case no-sync-is-seen no_sync_is_seen
fault_cases_end
