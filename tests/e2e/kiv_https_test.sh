#!/usr/bin/env bash
# The manifest host over https against the local CDN's TLS port (a throwaway self-signed
# certificate for IP 127.0.0.1): a signed download with --ca-file naming that certificate, the
# manifests, their statements and the geolocation fetched and the analytics posted over TLS only; without --ca-file, with
# a CA that did not issue the certificate, and under a host name the certificate does not name,
# kiv fails with a certificate error in its detail line and writes nothing.
#   kiv_https_test.sh KIV LOCAL_CDN
set -euo pipefail
kiv=$1
local_cdn=$2

# shellcheck source=../support/cdn_test.sh
source "$(dirname "$0")/../support/cdn_test.sh"
kiv_cdn_test_begin "$local_cdn" kiv-https-e2e 4000
tls_port=$((base + 7))
if (exec 3<>"/dev/tcp/127.0.0.1/$tls_port") 2>/dev/null; then
  fail "port $tls_port (the TLS manifest host) is taken"
fi
command -v openssl >/dev/null || { echo "openssl is not installed"; exit 77; }

mkdir -p "$work/tmp"
export TMPDIR=$work/tmp
export XDG_STATE_HOME=$work/state-home
transfers=$TMPDIR/Brightel\ Technologies/Fennimore/transfers

src=$work/src
mkdir -p "$src/sub"
head -c 300000 /dev/urandom >"$src/a.bin"
head -c 70000 /dev/urandom >"$src/sub/b.bin"

cd "$work"
"$kiv" keygen --out publisher >/dev/null
root=$work/root
"$kiv" publish "$src" --root "$root" --partner tp --package pkg --version 1.0 --chunk-size 64K \
  --quiet --sign publisher.key
"$kiv" publish-nodes --root "$root" --partner tp --quiet --sign publisher.key \
  --node "n1,127.0.0.1:$((base + 1))" --node "n2,127.0.0.1:$((base + 2))"
"$local_cdn" up --root "$root" --tls >"$work/up.out" || fail "local-cdn up --tls failed"
ca=$(cat "$KIV_CDN_STATE/tls/ca-file")
[ -f "$ca" ] || fail "local-cdn wrote no certificate ($ca)"
grep -qF "https://127.0.0.1:$tls_port (certificate: $ca)" "$work/up.out" ||
  fail "local-cdn up does not say where the certificate is: $(cat "$work/up.out")"
tls_log=$KIV_CDN_STATE/logs/manifests-tls.access.log
plain_log=$KIV_CDN_STATE/logs/access.log

engine=(--geolocation-url "https://127.0.0.1:$tls_port/geo-location" --quiet
  --trusted-key publisher.pub --retries 0)

# --- With the certificate's CA: the signed download, everything from the manifest host by TLS.
https_analytics=(--analytics-transfers-url "https://127.0.0.1:$tls_port/analytics/transfers"
  --analytics-events-url "https://127.0.0.1:$tls_port/analytics/events")
timeout 60 "$kiv" get tp pkg --dest "$work/good" --manifest-host "https://127.0.0.1:$tls_port" \
  --ca-file "$ca" "${engine[@]}" "${https_analytics[@]}" >/dev/null \
  2>"$work/good.err" ||
  fail "kiv get over https exited $?: $(cat "$work/good.err")"
for f in a.bin sub/b.bin; do
  cmp -s "$src/$f" "$work/good/$f" || fail "over https: $f differs from the source"
done
for path in /manifests/pkg/current.xml /manifests/pkg/current.xml.sig /nodes/tp.xml \
  /nodes/tp.xml.sig /geo-location; do
  grep -q "\"GET $path HTTP" "$tls_log" || fail "no TLS request for $path in $(cat "$tls_log")"
done
# The analytics went out by TLS too (the completion event is posted before kiv ends).
grep -q '"POST /analytics/transfers' "$tls_log" ||
  fail "no analytics posted over TLS: $(cat "$tls_log")"
# Nothing fell back to plain http on the manifest host.
! grep -qE '"GET /(manifests|nodes)/' "$plain_log" 2>/dev/null ||
  fail "manifests were fetched over plain http: $(grep -E '/(manifests|nodes)/' "$plain_log")"

# --- The same name and port, but a certificate that does not verify: a network error naming the
# certificate, exit status 1, nothing written, no record kept.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -keyout "$work/other.key" -out "$work/other-ca.pem" -subj "/CN=another CA" \
  -addext "subjectAltName=IP:127.0.0.1" >/dev/null 2>&1 || fail "openssl could not make a CA"
n=0
# refused NAME HOST [kiv options]
refused() {
  local name=$1 host=$2 status=0
  shift 2
  n=$((n + 1))
  local dest=$work/refused-$n
  timeout 60 "$kiv" get tp pkg --dest "$dest" --manifest-host "$host" "${engine[@]}" \
    --no-analytics "$@" \
    >/dev/null 2>"$work/$name.err" || status=$?
  # A server that cannot be reached or trusted: 3, like any failed server.
  [ "$status" = 3 ] || fail "$name: kiv get exited $status, not 3: $(cat "$work/$name.err")"
  grep -q "Internet connection not established" "$work/$name.err" ||
    fail "$name: not the network error: $(cat "$work/$name.err")"
  grep -qiE "TLS: .*certificate" "$work/$name.err" ||
    fail "$name: the detail line does not name the certificate: $(cat "$work/$name.err")"
  if [ -d "$dest" ] && [ -n "$(ls -A "$dest")" ]; then fail "$name: files written: $(ls -R "$dest")"; fi
  # The destinations' lists of completed transfers live beside the records.
  if [ -d "$transfers" ] && [ -n "$(ls -A "$transfers" | grep -vx destinations)" ]; then
    fail "$name: a record was kept: $(ls "$transfers")"
  fi
}
refused system-store "https://127.0.0.1:$tls_port"
refused wrong-ca "https://127.0.0.1:$tls_port" --ca-file "$work/other-ca.pem"
# The right CA, but the certificate names 127.0.0.1 only: the host name is checked as well.
refused wrong-name "https://localhost:$tls_port" --ca-file "$ca"
grep -q "the manifest host https://127.0.0.1:$tls_port did not deliver" "$work/system-store.err" ||
  fail "the detail line does not name the manifest host: $(cat "$work/system-store.err")"

echo "PASS"
