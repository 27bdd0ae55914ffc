#!/usr/bin/env bash
# A proxy in the path: Debian's tinyproxy on 127.0.0.1, named by http_proxy.
#   through-proxy: every request of kiv get goes through it (its log shows the manifest and the
#     chunk requests) and the files end byte-identical;
#   no-proxy-for-nodes: the nodes on 127.0.0.2 and no_proxy=127.0.0.2: the chunk requests go
#     straight to the nodes while the manifest requests still use the proxy;
#   proxy-refuses: http_proxy names a port where nothing listens: the network error.
# Prints PASS/FAIL/SKIP per case; a case that needs what is missing here says SKIP and why.
#   proxy_test.sh KIV LOCAL_CDN
set -uo pipefail
kiv=$1
local_cdn=$2

# shellcheck source=../../support/cdn_test.sh
source "$(dirname "$0")/../../support/cdn_test.sh"
# shellcheck source=../nodes/case_lib.sh
faults_prefix=proxy/
source "$(dirname "$0")/../nodes/case_lib.sh"
cases=(through-proxy no-proxy-for-nodes proxy-refuses)
skip_all() {
  for c in "${cases[@]}"; do case_skip "$c" "$1"; done
  exit 77
}
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || skip_all "nginx is not installed"
tinyproxy=$(command -v tinyproxy || echo /usr/bin/tinyproxy)
[ -x "$tinyproxy" ] || skip_all "tinyproxy is not installed (Debian package tinyproxy)"
kiv_cdn_test_begin "$local_cdn" kiv-proxy 16000
faults_begin

mkdir -p "$work/tmp"
export TMPDIR=$work/tmp
ports=$(faults_second_ports "$base" 16000) || fail "no second run of free ports"
p_proxy=$ports p_closed=$((ports + 1)) p_node2=$((ports + 2))

src=$work/src
mkdir -p "$src"
head -c $((2 * 1048576 + 777)) /dev/urandom >"$src/a.bin"
head -c 5000 /dev/urandom >"$src/b.bin"
"$kiv" publish "$src" --root "$work/root" --partner proxied --package pkg --version 1.0 \
  --chunk-size 256K --quiet || fail "kiv publish exited $?"
"$local_cdn" up --root "$work/root" >/dev/null || fail "the local CDN did not start"
engine=(--manifest-host "127.0.0.1:$base"
  --geolocation-url "http://127.0.0.1:$((base + 4))/geo-location"
  --analytics-transfers-url "http://127.0.0.1:$((base + 5))/"
  --analytics-events-url "http://127.0.0.1:$((base + 6))/")
nodes() { "$kiv" publish-nodes --root "$work/root" --partner proxied --quiet "$@"; }

# tinyproxy in the foreground, logging every request; it drops to the caller's user.
proxy_log=$work/proxy/tinyproxy.log
mkdir -p "$work/proxy"
cat >"$work/proxy/tinyproxy.conf" <<CONF
User $(id -un)
Group $(id -gn)
Port $p_proxy
Listen 127.0.0.1
Timeout 30
LogFile "$proxy_log"
LogLevel Info
PidFile "$work/proxy/tinyproxy.pid"
MaxClients 50
Allow 127.0.0.1
DisableViaHeader Yes
CONF
"$tinyproxy" -d -c "$work/proxy/tinyproxy.conf" >"$work/proxy/out" 2>&1 &
faults_pids+=($!)
timeout 10 bash -c "until (exec 3<>/dev/tcp/127.0.0.1/$p_proxy) 2>/dev/null; do sleep 0.1; done" ||
  fail "tinyproxy did not start: $(cat "$work/proxy/out")"

# get NAME [options...] with the proxy settings of the caller's environment.
get() {
  local name=$1
  shift
  rm -rf "$work/dest-$name"
  status=0
  timeout 120 "$kiv" get proxied pkg --dest "$work/dest-$name" "${engine[@]}" "$@" \
    >/dev/null 2>"$work/$name.err" || status=$?
}
proxied() { grep -c "GET http://$1" "$proxy_log" 2>/dev/null || true; }

# 1. Everything through the proxy.
nodes --node "n1,127.0.0.1:$((base + 1))" --node "n2,127.0.0.1:$((base + 2))"
: >"$proxy_log"
http_proxy=http://127.0.0.1:$p_proxy get through-proxy --retries 0
why=""
if [ "$status" != 0 ]; then why="kiv get exited $status: $(tr '\n' ' ' <"$work/through-proxy.err")"
elif ! bad=$(same_tree "$src" "$work/dest-through-proxy"); then why="$bad differs"
elif [ "$(proxied "127.0.0.1:$base/manifests/")" = 0 ]; then why="no manifest request in the proxy's log"
elif [ "$(proxied "127.0.0.1:$base/nodes/")" = 0 ]; then why="no node list request in the proxy's log"
elif ! grep -Eq "GET http://127\.0\.0\.1:($((base + 1))|$((base + 2)))/packages/" "$proxy_log"; then
  why="no chunk request in the proxy's log"
fi
case_result through-proxy "$why"

# 2. Nodes on 127.0.0.2, bypassed by no_proxy; the manifest host still behind the proxy.
if ! faults_nginx_up "$work/node2" "
    server { listen 127.0.0.2:$p_node2; root \"$work/root\";
             access_log \"$work/node2/node.log\" node; }" 2>"$work/node2.err"; then
  case_skip no-proxy-for-nodes "no server can listen on 127.0.0.2: $(cat "$work/node2.err" "$work/node2/error.log" 2>/dev/null | tr '\n' ' ')"
else
  nodes --node "n2,127.0.0.2:$p_node2"
  : >"$proxy_log"
  http_proxy=http://127.0.0.1:$p_proxy no_proxy=127.0.0.2 get no-proxy-for-nodes --retries 0
  direct=$(grep -c "GET /packages/" "$work/node2/node.log" 2>/dev/null || true)
  why=""
  if [ "$status" != 0 ]; then why="kiv get exited $status: $(tr '\n' ' ' <"$work/no-proxy-for-nodes.err")"
  elif ! bad=$(same_tree "$src" "$work/dest-no-proxy-for-nodes"); then why="$bad differs"
  elif [ "$(proxied "127.0.0.1:$base/manifests/")" = 0 ]; then why="the manifest requests did not use the proxy"
  elif grep -q "GET http://127\.0\.0\.2" "$proxy_log"; then why="node requests went through the proxy"
  elif [ "$direct" = 0 ]; then why="the node saw no chunk request"
  fi
  case_result no-proxy-for-nodes "$why"
fi

# 3. A proxy that refuses connections: the network error.
http_proxy=http://127.0.0.1:$p_closed get proxy-refuses --retries 0
why=""
if [ "$status" != 3 ]; then why="kiv get exited $status instead of 3"
elif ! grep -q "^kiv get: Internet connection not established" "$work/proxy-refuses.err"; then
  why="not the network error: $(tr '\n' ' ' <"$work/proxy-refuses.err")"
fi
case_result proxy-refuses "$why"

faults_end
