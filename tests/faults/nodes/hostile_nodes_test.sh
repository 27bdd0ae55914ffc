#!/usr/bin/env bash
# Hostile nodes that slow a download down or exhaust the client instead of corrupting it.
#   endless-data: a node (the test node server) answers every range with its bytes and then
#     1 GiB more, with no Content-Length to stop at. The attempt must end at the chunk's size
#     (the node gets to write little more than the chunk and the socket buffers), kiv's peak
#     memory stays small, and the chunk comes from the healthy node.
#   slow-retrieval: one of three nginx nodes sends 1 KiB/s; with two transfer threads and a
#     fixed seed for the node chooser the download completes within 60 s from the other two.
# Prints PASS/FAIL/SKIP per case.
#   hostile_nodes_test.sh KIV LOCAL_CDN FAULT_NODE
set -uo pipefail
kiv=$1
local_cdn=$2
fault_node=$3

# shellcheck source=../../support/cdn_test.sh
source "$(dirname "$0")/../../support/cdn_test.sh"
# shellcheck source=case_lib.sh
faults_prefix=nodes/
source "$(dirname "$0")/case_lib.sh"
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || {
  case_skip endless-data "nginx is not installed"
  case_skip slow-retrieval "nginx is not installed"
  exit 77
}
kiv_cdn_test_begin "$local_cdn" kiv-hostile-nodes 16000
faults_begin

mkdir -p "$work/tmp"
export TMPDIR=$work/tmp
sick=$(faults_second_ports "$base" 16000) || fail "no second run of free ports"

# 8 MiB in 256 KiB chunks.
src=$work/src
mkdir -p "$src"
head -c $((6 * 1048576)) /dev/urandom >"$src/big.bin"
head -c $((2 * 1048576 - 12345)) /dev/urandom >"$src/second.bin"
"$kiv" publish "$src" --root "$work/root" --partner hostile --package pkg --version 1.0 \
  --chunk-size 256K --quiet || fail "kiv publish exited $?"
"$local_cdn" up --root "$work/root" >/dev/null || fail "the local CDN did not start"
engine=(--manifest-host "127.0.0.1:$base"
  --geolocation-url "http://127.0.0.1:$((base + 4))/geo-location"
  --analytics-transfers-url "http://127.0.0.1:$((base + 5))/"
  --analytics-events-url "http://127.0.0.1:$((base + 6))/")
nodes() { "$kiv" publish-nodes --root "$work/root" --partner hostile --quiet "$@"; }

# get NAME SECONDS [options...]: kiv get into a fresh destination, at most SECONDS; its status
# in $status, its standard error in $work/NAME.err, its peak resident memory (KiB) in
# $work/NAME.rss.
get() {
  local name=$1 seconds=$2
  shift 2
  rm -rf "$work/dest-$name"
  status=0
  /usr/bin/time -f %M -o "$work/$name.rss" timeout "$seconds" "$kiv" get hostile pkg \
    --dest "$work/dest-$name" "${engine[@]}" "$@" >/dev/null 2>"$work/$name.err" || status=$?
}

# The healthy download's peak memory, the yardstick of the endless one.
if [ ! -x /usr/bin/time ]; then
  case_skip endless-data "/usr/bin/time is not installed (Debian package time)"
else
  nodes --node "n1,127.0.0.1:$((base + 1))"
  get healthy 120 --retries 0
  healthy_rss=$(cat "$work/healthy.rss")
  "$fault_node" "$work/root" endless 120 >"$work/endless-node.out" 2>&1 &
  faults_pids+=($!)
  host=$(faults_wait_line "$work/endless-node.out")
  nodes --node "endless,$host" --node "n1,127.0.0.1:$((base + 1))"
  get endless 120 --retries 0
  kill "${faults_pids[-1]}"
  wait "${faults_pids[-1]}"
  requests=$(sed -n 's/^requests //p' "$work/endless-node.out")
  sent=$(sed -n 's/^sent //p' "$work/endless-node.out")
  rss=$(cat "$work/endless.rss")
  why=""
  if [ "$status" != 0 ]; then why="kiv get exited $status: $(tr '\n' ' ' <"$work/endless.err")"
  elif ! bad=$(same_tree "$src" "$work/dest-endless"); then why="$bad differs"
  elif [ "${requests:-0}" = 0 ]; then why="the endless node was never asked"
  # Each answer ends when kiv hangs up after its chunk: the node may fill the socket buffers
  # beyond it, never the 1 GiB it offers.
  elif [ "$sent" -gt $((requests * (256 * 1024 + 16 * 1048576))) ]; then
    why="the node wrote $sent bytes in $requests answers: kiv read past the chunks"
  elif [ "$rss" -gt $((healthy_rss + 32 * 1024)) ]; then
    why="peak memory $rss KiB against $healthy_rss KiB for the healthy download"
  fi
  echo "endless-data: $requests answers of the endless node, $sent bytes written; peak memory $rss KiB (healthy $healthy_rss KiB)" >&2
  case_result endless-data "$why"
fi

# Slow retrieval: node 1 and 2 of the local CDN and an nginx of its own at 1 KiB/s.
faults_nginx_up "$work/slow" "
  server { listen 127.0.0.1:$sick; root \"$work/root\"; limit_rate 1k;
           access_log \"$work/slow/slow.log\" node; }" || fail "the slow node did not start"
nodes --node "slow,127.0.0.1:$sick" --node "n1,127.0.0.1:$((base + 1))" \
  --node "n2,127.0.0.1:$((base + 2))"
start=$SECONDS
get slow 60 --retries 0 --threads 2 --optimizer-seed 20
why=""
if [ "$status" = 124 ]; then why="not done within 60 s"
elif [ "$status" != 0 ]; then why="kiv get exited $status: $(tr '\n' ' ' <"$work/slow.err")"
elif ! bad=$(same_tree "$src" "$work/dest-slow"); then why="$bad differs"
elif ! grep -q "GET /packages/" "$work/slow/slow.log"; then why="the slow node was never asked"
# Its log line: ... "GET /packages/... HTTP/1.1" STATUS BODY_BYTES range="bytes=A-B"
elif delivered=$(awk -F'range="bytes=' '/GET \/packages\// {
      split($2, r, /[-"]/); n = split($1, w, " ")
      if (w[n] == r[2] - r[1] + 1) print }' "$work/slow/slow.log") && [ -n "$delivered" ]; then
  why="the slow node delivered whole chunks: $delivered"
fi
echo "slow-retrieval: $((SECONDS - start)) s; the slow node's requests: $(grep -c "GET /packages/" "$work/slow/slow.log")" >&2
case_result slow-retrieval "$why"

faults_end
