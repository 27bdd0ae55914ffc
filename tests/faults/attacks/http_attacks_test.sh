#!/usr/bin/env bash
# Hostile manifest hosts that would mislead kiv or hold it: each must end kiv get promptly with an
# error that names the attack, write nothing and keep kiv's memory small.
#   https-to-http: the local CDN's TLS manifest host answers the manifests of package
#     redirect-to-http with 302 to the same path on the plain-http manifest host (which serves
#     them). kiv refuses to follow, names both addresses, and never asks the http host.
#   slow-manifest-host: an nginx that sends the manifests at 1 byte/s, with kiv's default retries
#     and --manifest-budget 3: kiv fails within a bounded wait (many times the budget, far below
#     what the retries and request time-outs alone would allow) saying the budget ran out.
#   oversized-manifest: a package manifest of 256 MiB with its length announced (nginx), and one
#     of 1 GiB without (the test node server): both refused with the cap in the message, while
#     kiv's peak memory stays within a few caps of a healthy download's.
# Prints PASS/FAIL/SKIP per case.
#   http_attacks_test.sh KIV LOCAL_CDN FAULT_NODE
set -uo pipefail
kiv=$1
local_cdn=$2
fault_node=$3

# shellcheck source=../../support/cdn_test.sh
source "$(dirname "$0")/../../support/cdn_test.sh"
faults_prefix=attacks/
# shellcheck source=../nodes/case_lib.sh
source "$(dirname "$0")/../nodes/case_lib.sh"
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || {
  for c in https-to-http slow-manifest-host oversized-manifest; do case_skip "$c" "nginx is not installed"; done
  exit 77
}
kiv_cdn_test_begin "$local_cdn" kiv-http-attacks 16000
faults_begin

mkdir -p "$work/tmp"
export TMPDIR=$work/tmp
tls_port=$((base + 7))
own=$(faults_second_ports "$base" 16000) || fail "no second run of free ports"

src=$work/src
mkdir -p "$src"
head -c 200000 /dev/urandom >"$src/a.bin"
root=$work/root
for package in pkg redirect-to-http big; do
  "$kiv" publish "$src" --root "$root" --partner hp --package "$package" --version 1.0 \
    --chunk-size 64K --quiet || fail "kiv publish $package exited $?"
done
"$kiv" publish-nodes --root "$root" --partner hp --quiet --node "n1,127.0.0.1:$((base + 1))" ||
  fail "kiv publish-nodes exited $?"
tls=""
command -v openssl >/dev/null && tls=--tls
"$local_cdn" up --root "$root" $tls >/dev/null || fail "the local CDN did not start"

engine=(--geolocation-url "http://127.0.0.1:$((base + 4))/geo-location" --no-analytics --quiet)

# get NAME SECONDS PACKAGE [options...]: kiv get into a fresh destination, at most SECONDS; its
# status in $status, its standard error in $work/NAME.err, its peak resident memory (KiB) in
# $work/NAME.rss.
get() {
  local name=$1 seconds=$2 package=$3
  shift 3
  rm -rf "$work/dest-$name"
  status=0
  /usr/bin/time -f %M -o "$work/$name.rss" timeout "$seconds" "$kiv" get hp "$package" \
    --dest "$work/dest-$name" "${engine[@]}" "$@" >/dev/null 2>"$work/$name.err" || status=$?
}
# failed_cleanly NAME: why the run NAME did not fail the way an attack must (empty when it did):
# ended by itself with an error, no file written.
failed_cleanly() {
  if [ "$status" = 124 ]; then echo "not over within the bounded wait"
  elif [ "$status" = 0 ]; then echo "kiv get succeeded"
  elif [ -d "$work/dest-$1" ] && [ -n "$(ls -A "$work/dest-$1")" ]; then
    echo "files written: $(ls -A "$work/dest-$1" | tr '\n' ' ')"
  fi
}
[ -x /usr/bin/time ] || fail "/usr/bin/time is not installed (Debian package time)"

# --- https-to-http
if [ -z "$tls" ]; then
  case_skip https-to-http "openssl is not installed"
else
  ca=$(cat "$KIV_CDN_STATE/tls/ca-file")
  plain_log=$KIV_CDN_STATE/logs/access.log
  from="https://127.0.0.1:$tls_port/manifests/redirect-to-http/current.xml"
  to="http://127.0.0.1:$base/manifests/redirect-to-http/current.xml"
  # The redirect is real: followed by hand, it lands on a manifest the http host serves.
  location=$(curl -sS -o /dev/null -w '%{redirect_url}' --cacert "$ca" "$from")
  get https-to-http 60 redirect-to-http --manifest-host "https://127.0.0.1:$tls_port" \
    --ca-file "$ca" --retries 0
  why=$(failed_cleanly https-to-http)
  if [ "$location" != "$to" ]; then why="the TLS host redirects to '$location', not $to"
  elif [ -n "$why" ]; then :
  elif ! grep -qF "refused the redirect from $from to $to: a request made over https follows redirects only to https" \
    "$work/https-to-http.err"; then
    why="the error does not name both addresses: $(tr '\n' ' ' <"$work/https-to-http.err")"
  elif grep -q '"GET /manifests/redirect-to-http/' "$plain_log" 2>/dev/null; then
    why="kiv asked the plain-http host: $(grep '/manifests/redirect-to-http/' "$plain_log")"
  fi
  sed -n "s/^/  /p" "$work/https-to-http.err" >&2
  case_result https-to-http "$why"
fi

# --- slow-manifest-host: 1 byte/s for everything below /manifests and /nodes.
faults_nginx_up "$work/slow" "
  server { listen 127.0.0.1:$own; root \"$root\"; limit_rate 1;
           access_log \"$work/slow/slow.log\" node; }" || fail "the slow manifest host did not start"
start=$SECONDS
# Default retries (the transfer's and each manifest's): only the budget ends this quickly.
get slow-manifest-host 40 pkg --manifest-host "127.0.0.1:$own" --manifest-budget 3
why=$(failed_cleanly slow-manifest-host)
if [ -z "$why" ] && ! grep -q "the manifest fetch budget of 3 s ran out" "$work/slow-manifest-host.err"; then
  why="the error does not say the budget ran out: $(tr '\n' ' ' <"$work/slow-manifest-host.err")"
elif [ -z "$why" ] && ! grep -q "GET /manifests/pkg/" "$work/slow/slow.log"; then
  why="the slow host was never asked"
fi
sed -n "s/^/  /p" "$work/slow-manifest-host.err" >&2
echo "slow-manifest-host: over after $((SECONDS - start)) s with a budget of 3 s" >&2
case_result slow-manifest-host "$why"

# --- oversized-manifest
get healthy 60 pkg --manifest-host "127.0.0.1:$base" --retries 0
[ "$status" = 0 ] || fail "the healthy download exited $status: $(cat "$work/healthy.err")"
healthy_rss=$(tail -n 1 "$work/healthy.rss")
# Announced: a sparse 256 MiB manifest on the local CDN.
truncate -s 256M "$root/manifests/big/current.xml"
get announced 60 big --manifest-host "127.0.0.1:$base" --retries 0
# Not announced: the fault node sends each file and then 1 GiB more with no length to stop at.
"$fault_node" "$root" endless 120 >"$work/endless-host.out" 2>&1 &
faults_pids+=($!)
host=$(faults_wait_line "$work/endless-host.out") || fail "the endless manifest host did not start"
get endless 60 pkg --manifest-host "$host" --retries 0
kill "${faults_pids[-1]}"
wait "${faults_pids[-1]}"
sent=$(sed -n 's/^sent //p' "$work/endless-host.out")
why=""
for name in announced endless; do
  [ -z "$why" ] || break
  why=$(failed_cleanly "$name")
  [ -z "$why" ] || { why="$name: $why"; break; }
  cap=$(sed -n 's/.*manifest larger than \([0-9]*\) bytes.*/\1/p' "$work/$name.err" | head -n 1)
  rss=$(tail -n 1 "$work/$name.rss")
  echo "oversized-manifest: $name refused at a cap of ${cap:-?} bytes; peak memory $rss KiB (healthy $healthy_rss KiB)" >&2
  if [ -z "$cap" ]; then
    why="$name: the error does not give the cap: $(tr '\n' ' ' <"$work/$name.err")"
  elif [ "$rss" -gt $((healthy_rss + 3 * cap / 1024 + 16384)) ]; then
    why="$name: peak memory $rss KiB against $healthy_rss KiB for a healthy download (cap $cap bytes)"
  fi
done
# The endless host got to send little more than the cap for each of the two manifests fetched
# side by side (the node list and the package's), and the socket buffers; it had 1 GiB more.
if [ -z "$why" ] && [ "${sent:-0}" -gt $((2 * cap + 64 * 1048576)) ]; then
  why="the endless host wrote $sent bytes: kiv read far past the cap"
fi
case_result oversized-manifest "$why"

faults_end
