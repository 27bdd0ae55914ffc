#!/usr/bin/env bash
# Signed manifests against the local CDN. A signed publish downloads with the publisher's key
# trusted; with a trusted key, each manifest is refused when its statement is missing, garbled,
# signed by a key not trusted, made for another version, package or role, older than one
# already accepted (rollback) or expired; a refusal writes no file and keeps no record, and
# kiv names the reason. A second trusted key is accepted (key rotation). Without a key the same
# unsigned package downloads as it always did. A node serving chunks forged to keep their CRC-32
# is refused with the key (every chunk must match its signed SHA-256) on download, resume and
# verify, and accepted without one. kiv resume goes on with the keys and endpoints its get was
# started with, and refuses options that would change the keys.
#   kiv_trust_test.sh KIV LOCAL_CDN
set -euo pipefail
kiv=$1
local_cdn=$2

# shellcheck source=../support/cdn_test.sh
source "$(dirname "$0")/../support/cdn_test.sh"
kiv_cdn_test_begin "$local_cdn" kiv-trust-e2e 12000

mkdir -p "$work/tmp"
export TMPDIR=$work/tmp
# The accepted sequences are kept here.
export XDG_STATE_HOME=$work/state-home
engine=(--manifest-host "127.0.0.1:$base"
  --geolocation-url "http://127.0.0.1:$((base + 4))/geo-location" --no-analytics --quiet)
transfers=$TMPDIR/Brightel\ Technologies/Fennimore/transfers
logs=$TMPDIR/Brightel\ Technologies/Fennimore/logs

src=$work/src
mkdir -p "$src/sub"
head -c 300000 /dev/urandom >"$src/a.bin"
head -c 70000 /dev/urandom >"$src/sub/b.bin"

cd "$work"
"$kiv" keygen --out ka >/dev/null
"$kiv" keygen --out kb >/dev/null
"$kiv" keygen --out kc >/dev/null
root=$work/root
m=$root/manifests
publish() { # publish VERSION PACKAGE [more options]
  local version=$1 package=$2
  shift 2
  "$kiv" publish "$src" --root "$root" --partner tp --package "$package" --version "$version" \
    --chunk-size 64K --quiet "$@"
}
publish 1.0 pkg --sign ka.key
publish 1.0 other --sign ka.key
"$kiv" publish-nodes --root "$root" --partner tp --quiet --sign ka.key \
  --node "n1,127.0.0.1:$((base + 1))" --node "n2,127.0.0.1:$((base + 2))"
"$local_cdn" up --root "$root" >/dev/null
cp "$m/pkg/current.xml" "$work/current-1.xml"
cp "$m/pkg/current.xml.sig" "$work/current-1.xml.sig"

same_tree() { # every source file is in the destination with the same bytes
  (cd "$src" && find . -type f) | while read -r f; do
    cmp -s "$src/$f" "$1/$f" || { echo "$f"; return 1; }
  done
}
n=0
# get_ok NAME [kiv options]: downloads pkg into a fresh folder and checks its bytes.
get_ok() {
  local name=$1
  shift
  n=$((n + 1))
  local dest=$work/dest-$n
  timeout 60 "$kiv" get tp pkg --dest "$dest" "${engine[@]}" "$@" >/dev/null 2>"$work/err-$n" ||
    fail "$name: kiv get exited $?: $(cat "$work/err-$n")"
  bad=$(same_tree "$dest") || fail "$name: downloaded $bad differs from the source"
}
# get_refused NAME REASON [kiv options]: kiv get fails with a content error whose detail holds
# REASON, writes nothing into the destination and keeps no record.
get_refused() {
  local name=$1 reason=$2
  shift 2
  n=$((n + 1))
  local dest=$work/dest-$n status=0
  timeout 60 "$kiv" get tp pkg --dest "$dest" --keep-record "${engine[@]}" "$@" \
    >/dev/null 2>"$work/err-$n" || status=$?
  [ "$status" = 1 ] || fail "$name: kiv get exited $status, not 1: $(cat "$work/err-$n")"
  grep -qF -- "$reason" "$work/err-$n" || fail "$name: no \"$reason\" in: $(cat "$work/err-$n")"
  grep -rqsF -- "$reason" "$logs" || fail "$name: the work log does not say \"$reason\""
  if [ -d "$dest" ] && [ -n "$(ls -A "$dest")" ]; then fail "$name: files written: $(ls -R "$dest")"; fi
  # The destinations' lists of completed transfers live beside the records.
  if [ -d "$transfers" ] && [ -n "$(ls -A "$transfers" | grep -vx destinations)" ]; then
    fail "$name: a record was kept: $(ls "$transfers")"
  fi
}
# save FILE ... restore FILE: a case changes a published file and puts it back afterwards.
save() { cp -p "$1" "$work/saved"; }
restore() { cp -p "$work/saved" "$1"; }
garble() { # changes one character in the middle of the signature
  awk '/^signature / { c = substr($0, 20, 1); $0 = substr($0, 1, 19) (c == "A" ? "B" : "A") substr($0, 21) } { print }' "$1" >"$1.new"
  mv "$1.new" "$1"
}
tamper() { sed -i 's#<name>pkg</name>#<name>pkG</name>#' "$1"; }

# 1. Signed download with the key trusted; also an explicit version, and unsigned without a key.
get_ok "signed current" --trusted-key ka.pub
get_ok "signed explicit version" --trusted-key ka.pub --version 1.0
grep -qs "^seq [0-9a-f]* [0-9a-f]* 1 [0-9a-f]*\$" "$XDG_STATE_HOME/kiv/sequences" || fail "no accepted sequence kept: $(cat "$XDG_STATE_HOME/kiv/sequences" 2>&1)"
# kiv verify checks the same way (a verification takes no analytics options).
verify=(verify tp pkg --dest "$work/dest-1" --manifest-host "127.0.0.1:$base"
  --geolocation-url "http://127.0.0.1:$((base + 4))/geo-location" --quiet)
"$kiv" "${verify[@]}" --trusted-key ka.pub 2>"$work/verify.err" ||
  fail "signed verify exited $?: $(cat "$work/verify.err")"
status=0
"$kiv" "${verify[@]}" --trusted-key kc.pub 2>"$work/verify.err" || status=$?
# A statement refused by the trust rules: nothing was checked, status 2.
[ "$status" = 2 ] && grep -qF "which is not trusted" "$work/verify.err" ||
  fail "verify under an untrusted key exited $status: $(cat "$work/verify.err")"
save "$m/pkg/current.xml.sig"
rm "$m/pkg/current.xml.sig"
get_ok "no key, no statement"
restore "$m/pkg/current.xml.sig"

# 2. Tampered manifest, missing or garbled statement, untrusted key.
save "$m/pkg/current.xml"
tamper "$m/pkg/current.xml"
get_refused "tampered manifest" "SHA-256" --trusted-key ka.pub
restore "$m/pkg/current.xml"
save "$m/pkg/current.xml.sig"
rm "$m/pkg/current.xml.sig"
get_refused "missing statement" "has no signed statement" --trusted-key ka.pub
restore "$m/pkg/current.xml.sig"
save "$m/pkg/current.xml.sig"
garble "$m/pkg/current.xml.sig"
get_refused "garbled statement" "signed statement of package \`pkg\` is refused" --trusted-key ka.pub
restore "$m/pkg/current.xml.sig"
get_refused "untrusted key" "which is not trusted" --trusted-key kc.pub
get_refused "explicit version, untrusted key" "which is not trusted" --trusted-key kc.pub --version 1.0
save "$root/nodes/tp.xml.sig"
rm "$root/nodes/tp.xml.sig"
get_refused "node list without statement" "node list of partner \`tp\` has no signed statement" --trusted-key ka.pub
restore "$root/nodes/tp.xml.sig"

# 3. Mix and match: valid statements of another package, another role, another version.
save "$m/pkg/current.xml.sig"
cp "$m/other/current.xml.sig" "$m/pkg/current.xml.sig"
get_refused "another package's statement" "for package other" --trusted-key ka.pub
restore "$m/pkg/current.xml.sig"
save "$m/pkg/current.xml.sig"
cp "$m/pkg/1.0.xml.sig" "$m/pkg/current.xml.sig"
get_refused "the explicit version's statement" "not the" --trusted-key ka.pub
restore "$m/pkg/current.xml.sig"
publish 2.0 pkg --sign ka.key --no-current
save "$m/pkg/2.0.xml.sig"
cp "$m/pkg/1.0.xml.sig" "$m/pkg/2.0.xml.sig"
get_refused "another version's statement" "for version 1.0" --trusted-key ka.pub --version 2.0
restore "$m/pkg/2.0.xml.sig"
rm -rf "${transfers:?}"/*

# 4. Rollback: sequence 3 accepted, then the older current.xml with its sequence-1 statement
# (2 went to 2.0.xml.sig above; a number is never signed twice for a package).
publish 2.0 pkg --sign ka.key --replace --sequence 3
grep -q "^sequence 3\$" "$m/pkg/current.xml.sig" || fail "the new current version is not sequence 3"
get_ok "current version 2.0" --trusted-key ka.pub
cp "$work/current-1.xml" "$m/pkg/current.xml"
cp "$work/current-1.xml.sig" "$m/pkg/current.xml.sig"
get_refused "rollback" "goes back to sequence 1 (version \`1.0\`) after sequence 3 was accepted" --trusted-key ka.pub
# The explicit older version is still fine: no sequence for it.
get_ok "explicit older version after rollback refusal" --trusted-key ka.pub --version 1.0
publish 2.0 pkg --sign ka.key --replace

# 5. Freeze: an expired current statement (re-signed to expire in the past).
"$kiv" sign --root "$root" --partner tp --package pkg --sign ka.key --expires 2020-01-01T00:00:00Z \
  --allow-past-expiry >/dev/null
get_refused "expired statement" "expired at 2020-01-01T00:00:00Z" --trusted-key ka.pub

# 6. Key rotation: re-signed by the second key; both trusted: accepted; only the old one: refused.
"$kiv" sign --root "$root" --partner tp --sign kb.key >/dev/null
"$kiv" sign --root "$root" --partner tp --package pkg --sign kb.key >/dev/null
get_ok "second of two trusted keys" --trusted-key ka.pub --trusted-key kb.pub
get_refused "rotated away from the only trusted key" "which is not trusted" --trusted-key ka.pub

# 7. A missing or unreadable key file is a usage error.
status=0
"$kiv" get tp pkg --dest "$work/never" --trusted-key "$work/none.pub" "${engine[@]}" 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "a missing key file exited $status, not 2"
echo garbage >"$work/bad.pub"
status=0
"$kiv" get tp pkg --dest "$work/never" --trusted-key "$work/bad.pub" "${engine[@]}" 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "a bad key file exited $status, not 2"
[ ! -e "$work/never" ] || fail "a usage error wrote the destination"

# 8. Attack 1: a node serving chunks forged to keep their CRC-32. Node n1 serves a copy of the
# package in which every chunk is changed and patched in its last four bytes so that its CRC-32
# is the manifest's; n2 serves the real one. Without a key the forgery is accepted (all CRC-32
# can tell); with the key every chunk must also match its signed SHA-256: n1 is blamed and the
# chunks come from n2, on download, on resume of chunks already on the disk and in kiv verify.
forge_src=$work/forge-src
mkdir -p "$forge_src/bin"
{ echo '#!/bin/sh'; head -c 200000 /dev/urandom | base64; } >"$forge_src/bin/run.sh"
head -c 150000 /dev/urandom >"$forge_src/data.bin"
"$kiv" publish "$forge_src" --root "$root" --partner tp --package forge --version 1.0 \
  --run bin/run.sh --chunk-size 64K --quiet --sign ka.key
keys=(--trusted-key ka.pub --trusted-key kb.pub)
mkdir -p "$root/forged/tp/forge"
cp -r "$root/packages/tp/forge/1.0" "$root/forged/tp/forge/"
python3 - "$root/forged/tp/forge/1.0" <<'PY' || fail "could not forge the copy"
import os, sys, zlib
CHUNK = 64 * 1024
def patch(chunk):
    """Changes a byte in the middle, then four bytes at the end so the CRC-32 stays."""
    wanted = zlib.crc32(chunk)
    b = bytearray(chunk)
    b[len(b) // 2] ^= 0xA5
    at = len(b) - 4
    now = zlib.crc32(bytes(b))
    basis = {}  # highest bit -> (crc change, flips)
    for j in range(32):
        t = bytearray(b)
        t[at + j // 8] ^= 1 << (j % 8)
        change, flips = zlib.crc32(bytes(t)) ^ now, 1 << j
        while change:
            top = change.bit_length() - 1
            if top not in basis:
                basis[top] = (change, flips)
                break
            change ^= basis[top][0]
            flips ^= basis[top][1]
    need, flips = now ^ wanted, 0
    while need:
        top = need.bit_length() - 1
        need ^= basis[top][0]
        flips ^= basis[top][1]
    for j in range(32):
        if flips >> j & 1:
            b[at + j // 8] ^= 1 << (j % 8)
    assert zlib.crc32(bytes(b)) == wanted and bytes(b) != chunk
    return bytes(b)
for folder, _, names in os.walk(sys.argv[1]):
    for name in names:
        path = os.path.join(folder, name)
        data = open(path, "rb").read()
        out = b"".join(patch(data[i:i + CHUNK]) for i in range(0, len(data), CHUNK))
        open(path, "wb").write(out)
PY
"$kiv" publish-nodes --root "$root" --partner tp --quiet --sign ka.key \
  --node "n1,127.0.0.1:$((base + 1)),/forged/" --node "n2,127.0.0.1:$((base + 2))"
node_logs=$KIV_CDN_STATE/logs
forged_asked() { cat "$node_logs"/node-*.access.log 2>/dev/null | grep -c "GET /forged/tp/forge/" || true; }
same_forge() { # DEST: every file of the package is byte-identical to the source
  (cd "$forge_src" && find . -type f) | while read -r f; do
    cmp -s "$forge_src/$f" "$1/$f" || { echo "$f"; return 1; }
  done
}
# forge_get NAME DEST [kiv options]: downloads the package until n1 was asked for a chunk (the
# node chooser is random: a few seeds make sure the forger served); exits on a failed get.
forge_get() {
  local name=$1 dest=$2 seed before
  shift 2
  for seed in 1 2 3 4 5 6 7 8; do
    rm -rf "$dest"
    before=$(forged_asked)
    timeout 60 "$kiv" get tp forge --dest "$dest" --optimizer-seed "$seed" "${engine[@]}" "$@" \
      >/dev/null 2>"$work/forge.err" || fail "$name: kiv get exited $?: $(cat "$work/forge.err")"
    [ "$(forged_asked)" -gt "$before" ] && return 0
  done
  fail "$name: the forging node was never asked in 8 runs"
}
forge_get "forged chunks, no key" "$work/forge-nokey"
same_forge "$work/forge-nokey" >/dev/null &&
  fail "without a key the forged chunks were expected to pass CRC-32 and land"
# With the key: the run file must never be executable while it holds other bytes than the
# publisher's; a watcher looks at it all through the download.
watch_run() { # DEST: prints "forged" if the run file is ever executable with wrong bytes
  while [ ! -e "$work/watch.stop" ]; do
    if [ -x "$1/bin/run.sh" ] && ! cmp -s "$1/bin/run.sh" "$forge_src/bin/run.sh"; then
      # Executable and different: the bytes may be changing under us only if it is still banned,
      # so check the execute bit once more after the comparison.
      [ -x "$1/bin/run.sh" ] && { echo forged; return; }
    fi
    sleep 0.01
  done
}
rm -f "$work/watch.stop"
watch_run "$work/forge-key" >"$work/watch.out" &
watcher=$!
forge_get "forged chunks, trusted key" "$work/forge-key" "${keys[@]}" --log-level -1
touch "$work/watch.stop"
wait "$watcher"
bad=$(same_forge "$work/forge-key") || fail "with the key, $bad differs from the source"
[ -x "$work/forge-key/bin/run.sh" ] || fail "the completed run file is not executable"
[ ! -s "$work/watch.out" ] || fail "the run file was executable while it held forged bytes"
# The work log (all levels) records the refused chunk with the SHA-256 found.
grep -rqsF '"actualSha256"' "$logs" || fail "the work log has no chunk that failed its SHA-256"

# kiv verify: the copy downloaded without a key passes on CRC-32 alone and is refused with it.
verify_forge=(verify tp forge --dest "$work/forge-nokey" --manifest-host "127.0.0.1:$base"
  --geolocation-url "http://127.0.0.1:$((base + 4))/geo-location" --quiet)
"$kiv" "${verify_forge[@]}" 2>"$work/verify.err" ||
  fail "unsigned verify of the forged copy exited $?: $(cat "$work/verify.err")"
status=0
"$kiv" "${verify_forge[@]}" "${keys[@]}" 2>"$work/verify.err" || status=$?
[ "$status" = 1 ] && grep -q "bin/run.sh: [0-9]* chunks do not match" "$work/verify.err" ||
  fail "signed verify of the forged copy exited $status: $(cat "$work/verify.err")"

# Resume under the key of chunks already on the disk: a stored transfer that waits for a retry
# (no node has the package), its files then replaced by the forged copy of the same size, is
# resumed with the real nodes back: the restored transfer asks for its version, checks its
# statement and reads every chunk back against its SHA-256, so the forged ones are fetched again.
"$kiv" publish-nodes --root "$root" --partner tp --quiet --sign ka.key \
  --node "n1,127.0.0.1:$((base + 1)),/nowhere/" --node "n2,127.0.0.1:$((base + 2)),/nowhere/"
rdest=$work/forge-resume
status=0
timeout 60 "$kiv" get tp forge --dest "$rdest" --retries 0 "${engine[@]}" "${keys[@]}" \
  >"$work/resume.id" 2>"$work/resume.err" || status=$?
[ "$status" != 0 ] || fail "a get with no node holding the package succeeded"
id=$(head -n 1 "$work/resume.id")
[ -f "$transfers/$id.json" ] || fail "no stored transfer to resume (exit $status): $(cat "$work/resume.err")"
cp -r "$root/forged/tp/forge/1.0/." "$rdest/"
chmod +x "$rdest/bin/run.sh"
"$kiv" publish-nodes --root "$root" --partner tp --quiet --sign ka.key \
  --node "n1,127.0.0.1:$((base + 1))" --node "n2,127.0.0.1:$((base + 2))"
timeout 60 "$kiv" resume "$id" "${engine[@]}" "${keys[@]}" >/dev/null 2>"$work/resume.err" ||
  fail "kiv resume under the key exited $?: $(cat "$work/resume.err")"
bad=$(same_forge "$rdest") || fail "resume under the key left $bad with forged bytes"

# 9. Resume keeps what the transfer was started with. A get under both keys is interrupted while it
# waits to retry (no node holds the package); the nodes then serve only the forged copy. kiv
# resume without --trusted-key and without any endpoint option still checks every chunk against
# its signed SHA-256 on the manifest host the get used, and fails naming the chunk; options that
# would change the keys, a stored key that does not load and a damaged sidecar are refused with
# exit 2 and change nothing. With the real nodes back, the same bare resume completes, and
# kiv cancel takes the sidecar with the record.
"$kiv" publish-nodes --root "$root" --partner tp --quiet --sign ka.key \
  --node "n1,127.0.0.1:$((base + 1)),/nowhere/" --node "n2,127.0.0.1:$((base + 2)),/nowhere/"
sdest=$work/resume-signed
"$kiv" get tp forge --dest "$sdest" --retries 5 --manifest-host "127.0.0.1:$base" \
  --geolocation-url "http://127.0.0.1:$((base + 4))/geo-location" --no-analytics "${keys[@]}" \
  >"$work/signed.id" 2>"$work/signed.err" &
kiv_pid=$!
for _ in $(seq 300); do
  grep -qs "retry 1 of 5" "$work/signed.err" && break
  kill -0 $kiv_pid 2>/dev/null || break
  sleep 0.1
done
grep -q "retry 1 of 5" "$work/signed.err" ||
  { kill $kiv_pid; fail "no retry before the interrupt: $(cat "$work/signed.err")"; }
kill -INT $kiv_pid
status=0
wait $kiv_pid || status=$?
[ "$status" = 130 ] || fail "the interrupted signed get exited $status: $(cat "$work/signed.err")"
id=$(head -n 1 "$work/signed.id")
sidecar=$transfers/$id.sidecar
[ -f "$transfers/$id.json" ] && [ -f "$sidecar" ] ||
  fail "the interrupted get kept no record and sidecar: $(ls "$transfers")"
# The sidecar holds the keys themselves, not the paths of their files.
python3 - "$sidecar" ka.pub kb.pub <<'PY' || fail "the sidecar does not hold the keys: $(cat "$sidecar")"
import json, sys
stored = [line.split()[1] for line in json.load(open(sys.argv[1]))["options"]["trustedKeys"]]
given = [open(path).read().split()[1] for path in sys.argv[2:]]
sys.exit(0 if sorted(stored) == sorted(given) else 1)
PY
"$kiv" publish-nodes --root "$root" --partner tp --quiet --sign ka.key \
  --node "n1,127.0.0.1:$((base + 1)),/forged/" --node "n2,127.0.0.1:$((base + 2)),/forged/"

# Refused: NAME|how the sidecar is spoiled first|resume options|what the one error line says.
cp -p "$sidecar" "$work/sidecar.saved"
while IFS='|' read -r name spoil options reason; do
  eval "$spoil"
  status=0
  # shellcheck disable=SC2086 # the options are words
  timeout 60 "$kiv" resume "$id" $options --quiet >/dev/null 2>"$work/refused.err" || status=$?
  [ "$status" = 2 ] || fail "resume with $name exited $status, not 2: $(cat "$work/refused.err")"
  [ "$(wc -l <"$work/refused.err")" = 1 ] && grep -qF -- "$reason" "$work/refused.err" ||
    fail "resume with $name: no \"$reason\" in: $(cat "$work/refused.err")"
  cp -p "$work/sidecar.saved" "$sidecar"
done <<CASES
another key|:|--trusted-key kc.pub|was started with trusted key
one of the two keys|:|--trusted-key ka.pub|would change that
a third key added|:|--trusted-key ka.pub --trusted-key kb.pub --trusted-key kc.pub|would change that
a stored key that does not load|sed -i 's/kiv-ed25519 [^"]*/kiv-ed25519 broken/' "\$sidecar"||trusted key 1 of transfer $id ("kiv-ed25519 broken") cannot be loaded
a damaged sidecar|printf '{"format":' >"\$sidecar"||cannot be used: it is not JSON
CASES
[ -z "$(find "$sdest" -type f -newer "$work/sidecar.saved")" ] ||
  fail "a refused resume wrote into the destination"

status=0
timeout 60 "$kiv" resume "$id" --retries 0 --keep-record >/dev/null 2>"$work/forged.err" ||
  status=$?
[ "$status" != 0 ] || fail "a resume without --trusted-key accepted chunks forged to keep their CRC-32"
grep -qF "does not match its signed digest" "$work/forged.err" ||
  fail "the failed resume does not name the forged chunk: $(cat "$work/forged.err")"
# A record kept without a sidecar (as before the options were kept) resumes with the options
# given, and says so: with the keys given again the forged chunks are refused all the same.
mv "$sidecar" "$work/sidecar.kept"
status=0
timeout 60 "$kiv" resume "$id" --retries 0 --keep-record --manifest-host "127.0.0.1:$base" \
  --geolocation-url "http://127.0.0.1:$((base + 4))/geo-location" --no-analytics "${keys[@]}" \
  >/dev/null 2>"$work/old.err" || status=$?
[ "$status" != 0 ] && grep -qF "does not match its signed digest" "$work/old.err" ||
  fail "the resume of a record without sidecar, keys given, exited $status: $(cat "$work/old.err")"
grep -qF "was kept without the options it was started with" "$work/old.err" ||
  fail "the resume of a record without sidecar does not say so: $(cat "$work/old.err")"
mv "$work/sidecar.kept" "$sidecar"

"$kiv" publish-nodes --root "$root" --partner tp --quiet --sign ka.key \
  --node "n1,127.0.0.1:$((base + 1))" --node "n2,127.0.0.1:$((base + 2))"
timeout 60 "$kiv" resume "$id" --keep-record --quiet >/dev/null 2>"$work/resumed.err" ||
  fail "the bare resume with the real nodes exited $?: $(cat "$work/resumed.err")"
bad=$(same_forge "$sdest") || fail "the bare resume left $bad with forged bytes"
"$kiv" cancel "$id" --quiet || fail "kiv cancel exited $?"
for left in "$transfers/$id".* "$transfers/.$id".*; do
  [ ! -e "$left" ] || fail "kiv cancel left $left"
done

echo "kiv trust e2e: all passed"
