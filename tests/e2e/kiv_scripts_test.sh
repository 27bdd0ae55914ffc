#!/usr/bin/env bash
# kiv for scripts, against the local CDN: the endpoints come from a configuration file, so that
# "kiv get PARTNER PACKAGE --dest DIR" is all a user types; every command's --json lines pass the
# schema check; kiv verify tells an intact copy (0) from a damaged one (1, every damaged file
# named) and from a server that is down or a manifest that is missing (3), with one request and
# no analytics; --manifest FILE checks offline.
#   kiv_scripts_test.sh KIV LOCAL_CDN JSON_CHECK
set -euo pipefail
kiv=$1
local_cdn=$2
check=$3

# shellcheck source=../support/cdn_test.sh
source "$(dirname "$0")/../support/cdn_test.sh"
kiv_cdn_test_begin "$local_cdn" kiv-scripts-e2e 24400

mkdir -p "$work/tmp" "$work/home"
export TMPDIR=$work/tmp HOME=$work/home XDG_CONFIG_HOME=$work/xdg
unset XDG_STATE_HOME
for name in $(env | sed -n 's/^\(KIV_[A-Z_]*\)=.*/\1/p' | grep -v '^KIV_CDN_'); do unset "$name"; done

# json COMMAND STATUS [WANTS...] -- ARGS...: runs kiv ARGS with --json, checks the exit status
# and the lines.
json() {
  local command=$1 want=$2
  shift 2
  local wants=()
  while [ "$1" != -- ]; do wants+=("$1"); shift; done
  shift
  local status=0
  "$kiv" "$@" --json >"$work/out.json" 2>"$work/err.txt" || status=$?
  [ "$status" = "$want" ] || fail "kiv $* exited $status, not $want: $(head -c 600 "$work/err.txt")"
  python3 "$check" "$work/out.json" "$command" "$status" "${wants[@]}" ||
    fail "kiv $*: the JSON lines do not hold: $(head -c 1500 "$work/out.json")"
}

src=$work/src
mkdir -p "$src/sub"
for f in a b c d; do head -c $((1048576 + 4096)) /dev/urandom >"$src/$f.bin"; done
head -c 70000 /dev/urandom >"$src/sub/e.bin"
json publish 0 files=5 -- publish "$src" --root "$work/root" --partner sp --package pkg \
  --version 1 --chunk-size 256K
json publish-nodes 0 nodes=2 -- publish-nodes --root "$work/root" --partner sp \
  --node "n1,127.0.0.1:$((base + 1))" --node "n2,127.0.0.1:$((base + 2))"
json keygen 0 -- keygen --out "$work/key"
"$local_cdn" up --root "$work/root" >/dev/null

# The endpoints once, in the user's configuration file.
mkdir -p "$XDG_CONFIG_HOME/kiv"
cat >"$XDG_CONFIG_HOME/kiv/config" <<CONF
# the local CDN
manifest-host = 127.0.0.1:$base
geolocation-url = http://127.0.0.1:$((base + 4))/geo-location
CONF
json config 0 -- config
python3 - "$work/out.json" "$XDG_CONFIG_HOME/kiv/config" <<'PY' || fail "kiv config does not say where the host came from: $(cat "$work/out.json")"
import json, sys
result = json.loads(open(sys.argv[1]).read().splitlines()[-1])
settings = {s["key"]: s for s in result["settings"]}
host = settings["manifest-host"]
assert host["origin"] == "file" and host["where"].startswith(sys.argv[2] + " line "), host
assert settings["analytics-events-url"]["value"] == "", settings["analytics-events-url"]
assert result["files"][0] == sys.argv[2], result["files"]
PY
KIV_MANIFEST_HOST=127.0.0.1:1 "$kiv" config | grep -q "^manifest-host = 127.0.0.1:1 .*# environment (KIV_MANIFEST_HOST)" ||
  fail "KIV_MANIFEST_HOST does not win over the file: $(KIV_MANIFEST_HOST=127.0.0.1:1 "$kiv" config)"

# 1. A download with nothing but the partner, the package and the folder: no record is kept, so
# none is named; no analytics are posted without an analytics URL.
dest=$work/dest
json get 0 state=Completed recordKept=false files=5 started:1 -- get sp pkg --dest "$dest"
for f in a.bin b.bin c.bin d.bin sub/e.bin; do cmp -s "$src/$f" "$dest/$f" || fail "$f differs"; done
[ ! -s "$KIV_CDN_STATE/logs/analytics.log" ] ||
  fail "kiv posted analytics without being given an endpoint: $(head -c 400 "$KIV_CDN_STATE/logs/analytics.log")"

# 2. Verification: one manifest request, nothing else, and every damaged file.
: >"$KIV_CDN_STATE/logs/access.log"
json verify 0 filesDamaged=0 file:0 -- verify sp pkg --dest "$dest"
requests=$(wc -l <"$KIV_CDN_STATE/logs/access.log")
[ "$requests" = 1 ] || fail "kiv verify made $requests requests: $(cat "$KIV_CDN_STATE/logs/access.log")"
grep -q "GET /manifests/pkg/current.xml" "$KIV_CDN_STATE/logs/access.log" ||
  fail "kiv verify did not ask for the package manifest: $(cat "$KIV_CDN_STATE/logs/access.log")"
# flip FILE OFFSET: inverts one byte, so that it surely changes.
flip() { python3 -c 'import sys; f=open(sys.argv[1],"r+b"); o=int(sys.argv[2]); f.seek(o); b=f.read(1); f.seek(o); f.write(bytes([b[0]^255]))' "$1" "$2"; }
flip "$dest/b.bin" 300000
json verify 1 filesDamaged=1 file:1 -- verify sp pkg --dest "$dest"
grep -q '"path":"b.bin"' "$work/out.json" || fail "the damaged file is not named: $(cat "$work/out.json")"
flip "$dest/d.bin" 5
rm "$dest/sub/e.bin"
json verify 1 filesDamaged=2 filesMissing=1 file:3 -- verify sp pkg --dest "$dest" --chunks
for f in b.bin d.bin sub/e.bin; do
  grep -q "\"path\":\"$f\"" "$work/out.json" || fail "$f is not named: $(cat "$work/out.json")"
done
# With --chunks the bad chunk's byte range: b.bin's byte 300000 lies in its second chunk.
grep '"path":"b.bin"' "$work/out.json" | grep -q '"begin":262144,"end":524288' ||
  fail "b.bin's bad chunk is not given: $(grep b.bin "$work/out.json")"
"$kiv" verify sp pkg --dest "$dest" >"$work/verify.out" 2>"$work/verify.err" && fail "a damaged copy verified"
grep -q "b.bin" "$work/verify.err" && grep -q "d.bin" "$work/verify.err" && grep -q "sub/e.bin" "$work/verify.err" ||
  fail "the text does not name every damaged file: $(cat "$work/verify.err")"

# 3. A manifest that is not there, and a server that is down: 3, nothing could be checked.
json verify 3 -- verify sp nosuch --dest "$dest"
cp "$work/root/manifests/pkg/1.xml" "$work/manifest.xml"
"$local_cdn" down >/dev/null
json verify 3 -- verify sp pkg --dest "$dest"
json get 3 -- get sp pkg --dest "$work/dest2" --retries 0
# Offline, against a manifest file: the damaged files all the same.
json verify 1 filesDamaged=2 filesMissing=1 -- verify sp pkg --dest "$dest" --manifest "$work/manifest.xml"

# 4. Usage errors, a refused configuration, a lock conflict, the stored transfers, a cancel.
json get 2 error=UsageError -- get sp pkg --dest "$dest" --threads 0
printf 'threads = many\n' >>"$XDG_CONFIG_HOME/kiv/config"
json get 2 'message~config line 4' -- get sp pkg --dest "$dest"
sed -i '$d' "$XDG_CONFIG_HOME/kiv/config"
flock "$dest" sleep 20 &
holder=$!
sleep 0.3
json get 1 error=DestinationLocked -- get sp pkg --dest "$dest"
kill $holder 2>/dev/null || true
wait $holder 2>/dev/null || true
json transfers 0 transfers=0 -- transfers
json cancel 1 removed=false -- cancel 0123456789abcdef0123456789abcdef
echo "kiv for scripts: all passed"
