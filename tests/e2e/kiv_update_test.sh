#!/usr/bin/env bash
# kiv get into a destination that holds another version of the package (an update), against the
# local CDN. Version A and version B of one package differ in every way a folder tree can: a file
# unchanged, one changed in place (one chunk), one grown, one shrunk, one added, one dropped, a
# folder that only a dropped file kept, a file that became a folder (x -> x/inner.bin), a folder
# that became a file (y/a.bin -> y), and the package's program (an executable script) changed.
#   kiv_update_test.sh KIV LOCAL_CDN
# Cases, one line each (PASS NAME, FAIL NAME: WHY, SKIP NAME: WHY):
#   update                    A then B into one folder: it equals B byte for byte, the program
#                             is executable, no temporary file is left, the unchanged file kept
#                             its inode and mtime, and no chunk already on the disk was fetched
#   killed-update@MOMENT      B killed at MOMENT: every final name holds its A or its B bytes;
#                             the next kiv get B completes without fetching a chunk that was
#                             whole on the disk (under the final name or in a temporary file)
#                             at the kill. MOMENT is fetched:K (K chunks fetched, from the work
#                             log, on nodes slowed by nginx so that the kill lands before the
#                             end), or rename:N or remove:N (the N-th rename or removal in the
#                             folder, by path or relative to a descriptor of one of its
#                             folders: strace injects SIGKILL there; skipped where ptrace is
#                             not allowed)
#   cancel-superseded         A killed, A again to the end, then kiv cancel --delete-files of
#                             the killed transfer: the folder still equals A
#   cancel-interrupted-update A, then B killed, then kiv cancel --delete-files of B: the folder
#                             equals A again, no temporary file left
#   user-files                a dropped file the user edited and files the user added (one in
#                             a folder B drops) stay; the rest equals B
#   conflict@PATH             a folder the user made, with a file of theirs, where B has a file:
#                             kiv get B exits 1 naming PATH and changes nothing in the folder
# The CI set kills at three moments; KIV_FAULTS_FULL=1 (scripts/faults --full) or
# KIV_E2E_FULL=1 sweeps every fetched-chunk count and every rename and removal of the commit (a
# moment past the commit's last one is skipped).
# KIV_UPDATE_CASES=REGEX runs only the cases whose names match.
set -euo pipefail
kiv=$1
local_cdn=$2
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=../support/cdn_test.sh
source "$here/../support/cdn_test.sh"
kiv_cdn_test_begin "$local_cdn" kiv-update-e2e 1100

full=0
[ "${KIV_FAULTS_FULL:-0}" = 1 ] || [ "${KIV_E2E_FULL:-0}" = 1 ] && full=1
only=${KIV_UPDATE_CASES:-}
chunk=65536

# A case's failure: its reason goes to the case line.
fail() {
  printf '%s\n' "$*" >"$work/.reason"
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  printf '%s\n' "$*" >"$work/.reason"
  exit 77
}

# --- The two versions. ---------------------------------------------------------------------
A=$work/A
B=$work/B
mkdir -p "$A/bin" "$A/y" "$A/old" "$B/bin" "$B/x"
head -c 400000 /dev/urandom >"$A/keep.bin"
cp "$A/keep.bin" "$B/keep.bin"
head -c $((5 * chunk)) /dev/urandom >"$A/inplace.bin" # B: chunk 2 differs, same size
cp "$A/inplace.bin" "$B/inplace.bin"
head -c 100 /dev/urandom | dd of="$B/inplace.bin" bs=1 seek=150000 conv=notrunc status=none
head -c 200000 /dev/urandom >"$A/grow.bin" # B: the same bytes and 150000 more
cp "$A/grow.bin" "$B/grow.bin"
head -c 150000 /dev/urandom >>"$B/grow.bin"
head -c 300000 /dev/urandom >"$A/shrink.bin" # B: its first 150000 bytes
head -c 150000 "$A/shrink.bin" >"$B/shrink.bin"
head -c 200000 /dev/urandom >"$B/added.bin"
head -c 100000 /dev/urandom >"$A/dropped.bin"
head -c 70000 /dev/urandom >"$A/old/only.bin"
head -c 100000 /dev/urandom >"$A/x"
head -c 150000 /dev/urandom >"$B/x/inner.bin"
head -c 90000 /dev/urandom >"$A/y/a.bin"
head -c 130000 /dev/urandom >"$B/y"
# The program: two chunks; the first differs.
head -c 67000 /dev/urandom | base64 | sed 's/^/# /' >"$work/script-tail"
{ printf '#!/bin/sh\necho version A\n'; cat "$work/script-tail"; } >"$A/bin/run.sh"
{ printf '#!/bin/sh\necho version B\n'; cat "$work/script-tail"; } >"$B/bin/run.sh"
chmod +x "$A/bin/run.sh" "$B/bin/run.sh"

root=$work/root
"$kiv" publish "$A" --root "$root" --partner upd --package pkg --version A --run bin/run.sh \
  --chunk-size 64K --no-current --quiet
"$kiv" publish "$B" --root "$root" --partner upd --package pkg --version B --run bin/run.sh \
  --chunk-size 64K --quiet
"$local_cdn" up --root "$root" >/dev/null

mapfile -t files_a < <(cd "$A" && find . -type f -printf '%P\n' | LC_ALL=C sort)
mapfile -t files_b < <(cd "$B" && find . -type f -printf '%P\n' | LC_ALL=C sort)
mapfile -t files_ab < <(printf '%s\n' "${files_a[@]}" "${files_b[@]}" | LC_ALL=C sort -u)
in_list() { # WORD LIST...
  local w=$1 e
  shift
  for e in "$@"; do [ "$e" = "$w" ] && return 0; done
  return 1
}

# --- Nodes: the local CDN's three, or two of our own nginx that send 64 KiB a second per
# connection, so that a download is still running when it is killed. ------------------------
slow=""
for _ in $(seq 20); do
  slow=$(kiv_free_port_base 1100) || fail "no free ports for the slow nodes"
  [ $((slow - base)) -ge 7 ] || [ $((base - slow)) -ge 2 ] && break
done
slow_dir=$work/slow
slow_nodes_down() {
  local pid
  [ -f "$slow_dir/nginx.pid" ] || return 0
  pid=$(cat "$slow_dir/nginx.pid" 2>/dev/null) || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}
trap 'slow_nodes_down; kiv_cdn_test_end' EXIT
mkdir -p "$slow_dir/tmp"
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
cat >"$slow_dir/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid "$slow_dir/nginx.pid";
error_log "$slow_dir/error.log" warn;
events { worker_connections 256; }
http {
  default_type application/octet-stream;
  access_log off;
  log_format node '\$remote_addr [\$time_local] "\$request" \$status \$body_bytes_sent range="\$http_range"';
  client_body_temp_path "$slow_dir/tmp/body";
  proxy_temp_path "$slow_dir/tmp/proxy";
  fastcgi_temp_path "$slow_dir/tmp/fastcgi";
  uwsgi_temp_path "$slow_dir/tmp/uwsgi";
  scgi_temp_path "$slow_dir/tmp/scgi";
  server { listen 127.0.0.1:$slow; root "$root"; limit_rate 64k;
           access_log "$slow_dir/node-1.access.log" node; }
  server { listen 127.0.0.1:$((slow + 1)); root "$root"; limit_rate 64k;
           access_log "$slow_dir/node-2.access.log" node; }
}
CONF
"$(command -v nginx || echo /usr/sbin/nginx)" -p "$slow_dir" -e "$slow_dir/error.log" \
  -c "$slow_dir/nginx.conf" || fail "the slow nodes' nginx did not start"
for port in $slow $((slow + 1)); do
  timeout 10 bash -c "until (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; do sleep 0.1; done" ||
    fail "the slow node on port $port does not answer"
done
# A run after a kill fetches from the local CDN alone: the slow nodes may still log the killed
# run's requests late.
node_logs=("$KIV_CDN_STATE"/logs/node-{1,2,3}.access.log)

use_nodes() { # fast | slow
  if [ "$1" = fast ]; then
    "$kiv" publish-nodes --root "$root" --partner upd --quiet --node "n1,127.0.0.1:$((base + 1))" \
      --node "n2,127.0.0.1:$((base + 2))" --node "n3,127.0.0.1:$((base + 3))"
  else
    "$kiv" publish-nodes --root "$root" --partner upd --quiet --node "s1,127.0.0.1:$slow" \
      --node "s2,127.0.0.1:$((slow + 1))"
  fi
}
use_nodes fast

engine=(--manifest-host "127.0.0.1:$base" --geolocation-url "http://127.0.0.1:$((base + 4))/geo-location"
  --no-analytics --quiet --retries 2 --log-level -1)

# --- Helpers of the cases. Each case has its own folder ($case_dir): the destination, and
# TMPDIR and XDG_STATE_HOME, where kiv keeps its records, work logs and state. ---------------
case_no=0
fresh_case() {
  case_dir=$work/case-$case_no
  dest=$case_dir/dest
  mkdir -p "$case_dir/tmp" "$case_dir/state"
  export TMPDIR=$case_dir/tmp XDG_STATE_HOME=$case_dir/state
}
logs_dir() { echo "$TMPDIR/Brightel Technologies/Fennimore/logs"; }

# get VERSION [options]: kiv get VERSION into $dest (at most 120 s); $status, $case_dir/get.err.
get() {
  local version=$1
  shift
  status=0
  timeout 120 "$kiv" get upd pkg --version "$version" --dest "$dest" "${engine[@]}" "$@" \
    >"$case_dir/get.out" 2>"$case_dir/get.err" || status=$?
}
get_ok() { # VERSION [options]
  get "$@"
  [ "$status" = 0 ] || fail "kiv get $1 exited $status: $(head -c 600 "$case_dir/get.err")"
}

# The transfer id of a stored transfer of VERSION into $dest, from kiv transfers.
stored_id() {
  "$kiv" transfers 2>/dev/null | awk -F '\t' -v v="$1" -v d="$dest" '$2 == "upd/pkg" && $3 == v && $8 == d { print $1 }' |
    head -n 1 || true
}

temporaries() { find "$dest" -name '.*.kiv-*' 2>/dev/null | sed "s#^$dest/##" | LC_ALL=C sort; }

# same_as VERSION: the folder holds exactly VERSION's files with their bytes (diff -r also sees
# hidden files, so a temporary file left behind differs), and the program is executable.
same_as() {
  local src=$work/$1 left
  left=$(temporaries)
  [ -z "$left" ] || fail "temporary files left: $left"
  diff -r "$src" "$dest" >"$case_dir/diff" 2>&1 ||
    fail "the folder differs from version $1: $(head -c 600 "$case_dir/diff")"
  [ -x "$dest/bin/run.sh" ] || fail "bin/run.sh is not executable"
}

# a_or_b: every path of A or B is, under its final name, a file with its A or its B bytes; a
# path both have as files is there; no other file is (temporary files aside); the program,
# when it is there, is executable.
a_or_b() {
  local p bad=""
  for p in "${files_ab[@]}"; do
    if [ -f "$dest/$p" ] && [ ! -L "$dest/$p" ]; then
      if ! { [ -f "$A/$p" ] && cmp -s "$A/$p" "$dest/$p"; } &&
        ! { [ -f "$B/$p" ] && cmp -s "$B/$p" "$dest/$p"; }; then
        bad+=" $p (neither A nor B bytes)"
      fi
    elif in_list "$p" "${files_a[@]}" && in_list "$p" "${files_b[@]}"; then
      bad+=" $p (missing)"
    fi
  done
  while read -r p; do
    in_list "$p" "${files_ab[@]}" || bad+=" $p (neither A's nor B's)"
  done < <(cd "$dest" && find . -type f ! -name '.*.kiv-*' -printf '%P\n')
  if [ -e "$dest/bin/run.sh" ] && [ ! -x "$dest/bin/run.sh" ]; then bad+=" bin/run.sh (not executable)"; fi
  [ -z "$bad" ] || fail "after the kill:$bad"
}

# whole_chunks: the chunks of B's files whose bytes are on the disk under the final name or in
# a temporary file, as "path offset" lines.
whole_chunks() {
  local p candidate
  for p in "${files_b[@]}"; do
    # A temporary file may wait elsewhere while its folder is still a file (x/inner.bin); the
    # fixture's names are unique.
    { echo "$dest/$p"; find "$dest" -name ".$(basename "$p").kiv-*" -type f; } | while read -r candidate; do
      [ -f "$candidate" ] || continue
      perl -e 'my ($name, $a, $b, $size) = @ARGV;
        open(my $x, "<:raw", $a) or die "$a: $!"; open(my $y, "<:raw", $b) or die "$b: $!";
        for (my $offset = 0;; $offset += $size) {
          my $n = read($x, my $p, $size); last unless $n;
          my $m = read($y, my $q, $size);
          print "$name $offset\n" if defined $m && $p eq $q;
        }' "$p" "$B/$p" "$candidate" "$chunk"
    done
  done | LC_ALL=C sort -u
}

# Requests of the nodes: line counts now, and the B chunks asked for since COUNTS.
log_lines() { local l; for l in "${node_logs[@]}"; do if [ -f "$l" ]; then wc -l <"$l"; else echo 0; fi; done | tr '\n' ' '; }
wait_quiet() { # until the node logs stop growing (5 s at most): a dead client's requests are logged
  local last="" now
  for _ in $(seq 50); do
    now=$(cat "${node_logs[@]}" 2>/dev/null | wc -c)
    [ "$now" = "$last" ] && return 0
    last=$now
    sleep 0.1
  done
}
requested_since() { # COUNTS
  local counts i=0 l
  read -r -a counts <<<"$1"
  wait_quiet
  for l in "${node_logs[@]}"; do
    if [ -f "$l" ]; then tail -n +$((counts[i] + 1)) "$l"; fi
    i=$((i + 1))
  done | sed -n 's#.*"GET /packages/upd/pkg/B/\([^ ]*\) HTTP[^"]*" [0-9]* [0-9]* range="bytes=\([0-9]*\)-.*#\1 \2#p' |
    LC_ALL=C sort -u
}
# get_b_fetching_only_missing: kiv get B completes and asks for no chunk that is whole on the
# disk now.
get_b_fetching_only_missing() {
  local counts again
  whole_chunks >"$case_dir/whole"
  counts=$(log_lines)
  get_ok B
  requested_since "$counts" >"$case_dir/requested"
  again=$(LC_ALL=C comm -12 "$case_dir/whole" "$case_dir/requested" | head -n 4 | tr '\n' ';')
  [ -z "$again" ] || fail "kiv get B fetched chunks that were already on the disk: $again"
}

# get_killed_after K VERSION: kiv get VERSION from the slow nodes, frozen (SIGSTOP) every few
# milliseconds while its work log is read, and killed while frozen once the log has K more
# fetched chunks than before: the moment does not depend on the machine's speed.
fetched_count() {
  cat "$(logs_dir)"/Log.* 2>/dev/null | grep -c '"name":"OptimizedRequestChunkWork".*"result":"0"' || true
}
get_killed_after() {
  local k=$1 version=$2 before pid killed=0 deadline
  use_nodes slow
  before=$(fetched_count)
  "$kiv" get upd pkg --version "$version" --dest "$dest" "${engine[@]}" >"$case_dir/killed.out" \
    2>"$case_dir/killed.err" &
  pid=$!
  deadline=$((SECONDS + 120))
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
    sleep 0.005
    kill -STOP "$pid" 2>/dev/null || break
    if [ $(($(fetched_count) - before)) -ge "$k" ]; then
      # It may have ended on its own just before it was frozen.
      kill -KILL "$pid" 2>/dev/null && killed=1
      break
    fi
    kill -CONT "$pid" 2>/dev/null || break
  done
  use_nodes fast
  if [ "$killed" = 0 ] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null || true
    fail "kiv get $version did not end within 120 s"
  fi
  status=0
  wait "$pid" 2>/dev/null || status=$?
  [ "$killed" = 1 ] ||
    fail "kiv get $version ended (exit $status) before its chunk $k was fetched: $(head -c 400 "$case_dir/killed.err")"
  [ "$status" = 137 ] || fail "kiv get $version was killed, but exited $status"
}

# get_killed_at_call rename|remove N VERSION: kiv get VERSION, killed by strace at its N-th
# rename or removal in the folder (the call does not happen). Calls by path name a file or folder
# of A or B, calls relative to a descriptor name one of their folders; strace counts the calls
# of each system call and thread apart. Answers 1 when the run ended without that many calls.
get_killed_at_call() {
  local kind=$1 call=$2 version=$3 calls=rename,renameat,renameat2 p paths=()
  [ "$kind" = rename ] || calls=unlink,unlinkat,rmdir
  command -v strace >/dev/null || skip "strace is not installed"
  strace -f -qq -o /dev/null true 2>/dev/null || skip "ptrace is not allowed here"
  paths=(-P "$dest")
  for p in "${files_ab[@]}"; do
    paths+=(-P "$dest/$p")
    while [ "$(dirname "$p")" != . ]; do
      p=$(dirname "$p")
      paths+=(-P "$dest/$p")
    done
  done
  status=0
  timeout 120 strace -f -qq -o /dev/null "${paths[@]}" -e trace="$calls" \
    -e inject="$calls:error=EIO:signal=KILL:when=$call" \
    "$kiv" get upd pkg --version "$version" --dest "$dest" "${engine[@]}" \
    >"$case_dir/killed.out" 2>"$case_dir/killed.err" || status=$?
  [ "$status" = 0 ] && return 1
  [ "$status" = 137 ] ||
    fail "kiv get $version was not killed at its $kind $call (exit $status): $(head -c 400 "$case_dir/killed.err")"
}

# --- The cases. ------------------------------------------------------------------------------
case_update() {
  fresh_case
  get_ok A
  same_as A
  local before
  before=$(stat -c '%i %.9Y' "$dest/keep.bin")
  get_b_fetching_only_missing
  same_as B
  [ "$(stat -c '%i %.9Y' "$dest/keep.bin")" = "$before" ] ||
    fail "keep.bin was touched: inode and mtime $before before, $(stat -c '%i %.9Y' "$dest/keep.bin") after"
  [ -s "$case_dir/requested" ] || fail "kiv get B fetched nothing"
}

case_killed_update() { # MOMENT
  fresh_case
  get_ok A
  case $1 in
    fetched:*) get_killed_after "${1#fetched:}" B ;;
    rename:* | remove:*)
      # The update has at least 6 renames (the changed files) and 4 removals (x, y or y/a.bin,
      # dropped.bin, old/only.bin); the full sweep goes on past them.
      local kind=${1%:*} call=${1#*:} least=6
      [ "$kind" = rename ] || least=4
      if ! get_killed_at_call "$kind" "$call" B; then
        [ "$full" = 1 ] && [ "$call" -gt "$least" ] && skip "the update made fewer than $call"
        fail "kiv get B completed before its $kind $call"
      fi ;;
  esac
  a_or_b
  get_b_fetching_only_missing
  same_as B
}

case_cancel_superseded() {
  fresh_case
  get_killed_after 3 A
  local old
  old=$(stored_id A)
  [ -n "$old" ] || fail "no stored transfer of A after the kill: $("$kiv" transfers 2>&1)"
  get_ok A
  same_as A
  status=0
  "$kiv" cancel "$old" --delete-files --quiet 2>"$case_dir/cancel.err" || status=$?
  [ "$status" = 0 ] || fail "kiv cancel $old --delete-files exited $status: $(head -c 400 "$case_dir/cancel.err")"
  same_as A
  "$kiv" transfers 2>/dev/null | grep -qP "^$old\t" && fail "kiv cancel left $old listed"
  return 0
}

case_cancel_interrupted_update() {
  fresh_case
  get_ok A
  get_killed_after 2 B
  local id
  id=$(stored_id B)
  [ -n "$id" ] || fail "no stored transfer of B after the kill: $("$kiv" transfers 2>&1)"
  status=0
  "$kiv" cancel "$id" --delete-files --quiet 2>"$case_dir/cancel.err" || status=$?
  [ "$status" = 0 ] || fail "kiv cancel $id --delete-files exited $status: $(head -c 400 "$case_dir/cancel.err")"
  same_as A
}

case_user_files() {
  fresh_case
  get_ok A
  printf 'edited by the user' | dd of="$dest/dropped.bin" bs=1 seek=5000 conv=notrunc status=none
  echo "the user's own" >"$dest/user.txt"
  echo "notes" >"$dest/old/notes.txt"
  local expected=$case_dir/expected
  cp -a "$B" "$expected"
  cp -a "$dest/dropped.bin" "$dest/user.txt" "$expected/"
  mkdir -p "$expected/old"
  cp -a "$dest/old/notes.txt" "$expected/old/"
  get_ok B
  [ -z "$(temporaries)" ] || fail "temporary files left: $(temporaries)"
  diff -r "$expected" "$dest" >"$case_dir/diff" 2>&1 ||
    fail "the folder is not B with the user's files: $(head -c 600 "$case_dir/diff")"
}

listing() { # every entry with its type, size, mode and mtime, and every file's bytes
  (cd "$dest" && find . -printf '%P %y %s %m %T@\n' | LC_ALL=C sort &&
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r md5sum)
}
case_conflict() { # PATH: B has a file at PATH; the user made a folder there
  local path=$1
  fresh_case
  get_ok A
  rm -rf "${dest:?}/$path"
  mkdir "$dest/$path"
  echo "the user's own" >"$dest/$path/mine.txt"
  listing >"$case_dir/before"
  get B
  [ "$status" = 1 ] || fail "kiv get B exited $status, not 1: $(head -c 600 "$case_dir/get.err")"
  grep -qF "$path" "$case_dir/get.err" || fail "the error does not name $path: $(head -c 600 "$case_dir/get.err")"
  listing >"$case_dir/after"
  diff "$case_dir/before" "$case_dir/after" >"$case_dir/diff" ||
    fail "the folder changed: $(head -c 600 "$case_dir/diff")"
}

# --- The table. ------------------------------------------------------------------------------
# Chunks of B that are not A's at the same path and offset: what an update must fetch.
needed=$(($(for p in "${files_b[@]}"; do stat -c %s "$B/$p"; done |
  awk -v c=$chunk '{ n += int(($1 + c - 1) / c) } END { print n }') - $(dest=$A whole_chunks | wc -l)))
if [ "$full" = 1 ]; then
  moments=()
  for ((k = 1; k < needed; k++)); do moments+=("fetched:$k"); done
  for ((k = 1; k <= 12; k++)); do moments+=("remove:$k" "rename:$k"); done
else
  moments=(fetched:1 remove:2 rename:4)
fi

cases=("update case_update")
for m in "${moments[@]}"; do cases+=("killed-update@$m case_killed_update $m"); done
cases+=("cancel-superseded case_cancel_superseded"
  "cancel-interrupted-update case_cancel_interrupted_update"
  "user-files case_user_files"
  "conflict@added.bin case_conflict added.bin"
  "conflict@inplace.bin case_conflict inplace.bin")

passed=0
failed=0
skipped=0
for entry in "${cases[@]}"; do
  read -r name fn args <<<"$entry"
  [ -z "$only" ] || [[ "$name" =~ $only ]] || continue
  rm -f "$work/.reason"
  case_no=$((case_no + 1))
  set +e
  (
    set -eE
    trap '[ -f "$work/.reason" ] || echo "line $LINENO: \"$BASH_COMMAND\" failed" >"$work/.reason"' ERR
    # shellcheck disable=SC2086
    $fn $args
  )
  status=$?
  set -e
  reason=$(head -c 2000 "$work/.reason" 2>/dev/null | tr '\n' ' ' | sed 's/ *$//' || true)
  case $status in
    0) echo "PASS $name"; passed=$((passed + 1)) ;;
    77) echo "SKIP $name: ${reason:-no reason given}"; skipped=$((skipped + 1)) ;;
    *) echo "FAIL $name: ${reason:-exit status $status}"; failed=$((failed + 1)) ;;
  esac
done
echo "kiv update end-to-end: $passed passed, $failed failed, $skipped skipped ($needed chunks to fetch for B)"
[ "$failed" = 0 ] || exit 1
[ "$passed" -gt 0 ] || exit 77
exit 0
