#!/usr/bin/env bash
# Sick nodes: each case a kiv get from a node list that mixes a sick node with a healthy one
# (the files end byte-identical and the sick node was asked), or names only sick nodes (kiv ends
# with the error the failure is classified as). The faults nginx can play run on an nginx of this
# test's own beside the local CDN; the others (a stall, a reset mid-body, a wrong Content-Range)
# on the test node server (fault_node). Then: every node failing fast and one recovering before
# the retry, the manifest host down and back, the geolocation service failing, the analytics
# endpoints down. Prints PASS/FAIL/SKIP per case.
#   sick_nodes_test.sh KIV LOCAL_CDN FAULT_NODE
set -uo pipefail
kiv=$1
local_cdn=$2
fault_node=$3

# shellcheck source=../../support/cdn_test.sh
source "$(dirname "$0")/../../support/cdn_test.sh"
# shellcheck source=case_lib.sh
faults_prefix=nodes/
source "$(dirname "$0")/case_lib.sh"
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || { case_skip sick-nodes "nginx is not installed"; exit 77; }
kiv_cdn_test_begin "$local_cdn" kiv-sick-nodes 16000
faults_begin

mkdir -p "$work/tmp"
export TMPDIR=$work/tmp
# A second run of seven free ports for the sick nodes, clear of the local CDN's.
sick=$(faults_second_ports "$base" 16000) || fail "no second run of free ports"
p_corrupt=$sick p_404=$((sick + 1)) p_503=$((sick + 2)) p_norange=$((sick + 3))
p_slow=$((sick + 4)) p_refused=$((sick + 5)) p_late=$((sick + 6))

# A package of 4 MiB in 256 KiB chunks across three files.
src=$work/src
mkdir -p "$src/data"
head -c $((3 * 1048576)) /dev/urandom >"$src/data/big.bin"
head -c $((1048576 - 1000)) /dev/urandom >"$src/data/second.bin"
head -c 999 /dev/urandom >"$src/odd.bin"
"$kiv" publish "$src" --root "$work/root" --partner sick --package pkg --version 1.0 \
  --chunk-size 256K --quiet || fail "kiv publish exited $?"
"$local_cdn" up --root "$work/root" >/dev/null || fail "the local CDN did not start"
healthy="n1,127.0.0.1:$((base + 1))"

# The altered copy: every package file with other bytes of the same size.
cp -r "$work/root" "$work/root-corrupt"
find "$work/root-corrupt/packages" -type f | while read -r f; do
  head -c "$(stat -c %s "$f")" /dev/urandom >"$f"
done

# The sick nodes nginx can play, one server each; p_refused stays closed.
faults_nginx_up "$work/sick" "
  server { listen 127.0.0.1:$p_corrupt; root \"$work/root-corrupt\";
           access_log \"$work/sick/corrupt.log\" node; }
  server { listen 127.0.0.1:$p_404; access_log \"$work/sick/404.log\" node;
           location / { return 404; } }
  server { listen 127.0.0.1:$p_503; access_log \"$work/sick/503.log\" node;
           location / { return 503; } }
  server { listen 127.0.0.1:$p_norange; root \"$work/root\"; max_ranges 0;
           access_log \"$work/sick/norange.log\" node; }
  server { listen 127.0.0.1:$p_slow; root \"$work/root\"; limit_rate 1k;
           access_log \"$work/sick/slow.log\" node; }" || fail "the sick nodes' nginx did not start"

engine=(--manifest-host "127.0.0.1:$base"
  --geolocation-url "http://127.0.0.1:$((base + 4))/geo-location"
  --analytics-transfers-url "http://127.0.0.1:$((base + 5))/"
  --analytics-events-url "http://127.0.0.1:$((base + 6))/")

# get NAME [options...]: kiv get into a fresh destination; its status in $status, its standard
# error in $work/NAME.err.
get() {
  local name=$1
  shift
  rm -rf "$work/dest-$name"
  status=0
  timeout 120 "$kiv" get sick pkg --dest "$work/dest-$name" "${engine[@]}" "$@" \
    >/dev/null 2>"$work/$name.err" || status=$?
}
nodes() { "$kiv" publish-nodes --root "$work/root" --partner sick --quiet "$@"; }
asked() { grep -c "GET /packages/" "$1" 2>/dev/null || true; }

# 1. One sick node beside a healthy one: the files end byte-identical and the sick node was
# asked at least once (the optimizer tries every unexplored node first).
while read -r name node log; do
  nodes --node "sick,127.0.0.1:$node" --node "$healthy"
  [ "$log" = - ] || : >"$log"
  started=$SECONDS
  get "$name" --retries 0 --stall-time 1
  took=$((SECONDS - started))
  why=""
  if [ "$status" != 0 ]; then why="kiv get exited $status: $(tail -n 3 "$work/$name.err" | tr '\n' ' ')"
  elif ! bad=$(same_tree "$src" "$work/dest-$name"); then why="$bad differs"
  elif [ "$log" != - ] && [ "$(asked "$log")" = 0 ]; then why="the sick node was never asked"
  # The dribbling node (1 KiB/s) keeps no chunk: its requests lag far behind the healthy
  # node's and are cut, the rest of each chunk coming from the healthy node.
  elif [ "$name" = slow ] && [ "$took" -gt 60 ]; then why="took $took s beside a dribbling node"
  fi
  case_result "one-sick-node/$name" "$why"
done <<EOF
corrupt-bytes $p_corrupt $work/sick/corrupt.log
refused $p_refused -
http-404 $p_404 $work/sick/404.log
http-503 $p_503 $work/sick/503.log
ignores-range $p_norange $work/sick/norange.log
slow $p_slow $work/sick/slow.log
EOF

# The faults of the test node server, each beside a healthy node. The long run adds a node at
# 16 KiB/s, slow enough to hold the download up for half a minute but never cut.
fault_rows="stall reset-mid-body wrong-content-range"
[ "${KIV_FAULTS_FULL:-0}" = 1 ] && fault_rows+=" slow-16k"
for fault in $fault_rows; do
  "$fault_node" "$work/root" "$fault" 120 >"$work/fault-$fault.out" 2>&1 &
  fault_pid=$!
  host=$(faults_wait_line "$work/fault-$fault.out")
  if [ -z "$host" ]; then
    kill "$fault_pid" 2>/dev/null
    case_result "one-sick-node/$fault" "fault_node did not start: $(cat "$work/fault-$fault.out")"
    continue
  fi
  nodes --node "sick,$host" --node "$healthy"
  started=$SECONDS
  get "$fault" --retries 0 --stall-time 1
  took=$((SECONDS - started))
  kill "$fault_pid" 2>/dev/null
  wait "$fault_pid" 2>/dev/null
  requests=$(sed -n 's/^requests //p' "$work/fault-$fault.out")
  why=""
  if [ "$status" != 0 ]; then why="kiv get exited $status: $(tail -n 3 "$work/$fault.err" | tr '\n' ' ')"
  elif ! bad=$(same_tree "$src" "$work/dest-$fault"); then why="$bad differs"
  elif [ "${requests:-0}" = 0 ]; then why="the sick node was never asked"
  # A silent node's requests are cut after a second each and their chunks go on from the
  # healthy node: the download takes seconds, many times less than the bound (without the cut,
  # each stalled request held its chunk until the low-speed time ran out).
  elif [ "$fault" = stall ] && [ "$took" -gt 60 ]; then why="took $took s beside a stalling node"
  fi
  case_result "one-sick-node/$fault" "$why"
done

# 2. No healthy node: kiv fails with the error the nodes' failure is classified as, naming it
# in the reason line. A 404 and altered bytes are content errors, 503 and refused connections
# network errors.
network="Internet connection not established"
content="An unexpected error occurred"
# expect_error NAME TEXT: kiv get exited 3 for the network error (1 for the others) and said
# TEXT as its error.
expect_error() {
  local want=1
  [ "$2" = "$network" ] && want=3
  if [ "$status" != "$want" ]; then echo "kiv get exited $status instead of $want"
  elif ! grep -q "^kiv get: $2" "$work/$1.err"; then
    echo "not the error \"$2\": $(tr '\n' ' ' <"$work/$1.err")"
  fi
}
while read -r name text list; do
  args=()
  for node in $list; do args+=(--node "n$node,127.0.0.1:$node"); done
  nodes "${args[@]}"
  get "all-$name" --retries 0
  if [ "$text" = content ]; then text=$content; else text=$network; fi
  case_result "no-healthy-node/$name" "$(expect_error "all-$name" "$text")"
done <<EOF
corrupt-bytes content $p_corrupt
http-404 content $p_404
http-503 network $p_503
refused network $p_refused
503-and-refused network $p_503 $p_refused
EOF

# 3. Every node fails fast (one refuses connections, one answers 503); after kiv's first retry
# was announced the refusing one comes up healthy, and the retry completes the transfer.
nodes --node "late,127.0.0.1:$p_late" --node "n503,127.0.0.1:$p_503"
late_server() { # NAME PORT: an nginx serving the package root on PORT, started now
  faults_nginx_up "$work/$1" "server { listen 127.0.0.1:$2; root \"$work/root\"; }"
}
recover_case() { # NAME PORT [options...]: kiv get that must retry, PORT brought up meanwhile
  local name=$1 port=$2
  shift 2
  rm -rf "$work/dest-$name"
  timeout 120 "$kiv" get sick pkg --dest "$work/dest-$name" "$@" >/dev/null 2>"$work/$name.err" &
  local pid=$! why=""
  faults_wait_grep "retry 1 of 5" "$work/$name.err" "$pid" || why="no retry was announced"
  late_server "$name" "$port" || why="the late server did not start"
  status=0
  wait "$pid" || status=$?
  faults_nginx_down "$work/$name"
  if [ -n "$why" ]; then :
  elif [ "$status" != 0 ]; then why="kiv get exited $status: $(tail -n 3 "$work/$name.err" | tr '\n' ' ')"
  elif ! bad=$(same_tree "$src" "$work/dest-$name"); then why="$bad differs"
  fi
  case_result "$name" "$why"
}
recover_case all-nodes-fail-then-one-recovers "$p_late" --retries 5 "${engine[@]}"

# 4. The manifest host down: the network error after kiv's retries; down at first and back
# before the first retry runs out, the transfer completes.
nodes --node "$healthy"
get manifest-host-down --retries 1 --manifest-host "127.0.0.1:$p_refused"
why=$(expect_error manifest-host-down "$network")
[ -z "$why" ] && ! grep -q "retry 1 of 1" "$work/manifest-host-down.err" && why="no retry was announced"
case_result manifest-host-down "$why"
# kiv takes the last --manifest-host given.
recover_case manifest-host-down-then-up "$p_late" --retries 5 "${engine[@]}" \
  --manifest-host "127.0.0.1:$p_late"

# 5. The geolocation service answering 503 or unreachable: a retryable network error.
for geo in "503 http://127.0.0.1:$p_503/geo-location" "unreachable http://127.0.0.1:$p_refused/geo-location"; do
  name=geolocation-${geo%% *}
  get "$name" --retries 1 --geolocation-url "${geo#* }"
  why=$(expect_error "$name" "$network")
  [ -z "$why" ] && ! grep -q "retry 1 of 1" "$work/$name.err" && why="the error was not retried"
  case_result "$name" "$why"
done

# 6. Both analytics endpoints down (refused, or 503): the download is not affected.
for analytics in "unreachable $p_refused" "503 $p_503"; do
  name=analytics-${analytics%% *}
  port=${analytics#* }
  get "$name" --retries 0 --analytics-transfers-url "http://127.0.0.1:$port/" \
    --analytics-events-url "http://127.0.0.1:$port/"
  why=""
  if [ "$status" != 0 ]; then why="kiv get exited $status: $(tail -n 3 "$work/$name.err" | tr '\n' ' ')"
  elif ! bad=$(same_tree "$src" "$work/dest-$name"); then why="$bad differs"
  fi
  case_result "$name" "$why"
done

faults_end
