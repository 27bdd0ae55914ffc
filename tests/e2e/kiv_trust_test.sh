#!/usr/bin/env bash
# Signed manifests against the local CDN. A signed publish downloads with the publisher's key
# trusted; with a trusted key, each manifest is refused when its statement is missing, garbled,
# signed by a key not trusted, made for another version, package or role, older than one
# already accepted (rollback) or expired; a refusal writes no file and keeps no record, and
# kiv names the reason. A second trusted key is accepted (key rotation). Without a key the same
# unsigned package downloads as it always did.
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
  if [ -d "$transfers" ] && [ -n "$(ls -A "$transfers")" ]; then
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
grep -qs " 1\$" "$XDG_STATE_HOME/kiv/sequences" || fail "no accepted sequence kept: $(cat "$XDG_STATE_HOME/kiv/sequences" 2>&1)"
# kiv verify checks the same way (a verification takes no analytics options).
verify=(verify tp pkg --dest "$work/dest-1" --manifest-host "127.0.0.1:$base"
  --geolocation-url "http://127.0.0.1:$((base + 4))/geo-location" --quiet)
"$kiv" "${verify[@]}" --trusted-key ka.pub 2>"$work/verify.err" ||
  fail "signed verify exited $?: $(cat "$work/verify.err")"
status=0
"$kiv" "${verify[@]}" --trusted-key kc.pub 2>"$work/verify.err" || status=$?
[ "$status" = 1 ] && grep -qF "which is not trusted" "$work/verify.err" ||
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

# 4. Rollback: sequence 2 accepted, then the older current.xml with its sequence-1 statement.
publish 2.0 pkg --sign ka.key --replace --sequence 2
grep -q "^sequence 2\$" "$m/pkg/current.xml.sig" || fail "the new current version is not sequence 2"
get_ok "current version 2.0" --trusted-key ka.pub
cp "$work/current-1.xml" "$m/pkg/current.xml"
cp "$work/current-1.xml.sig" "$m/pkg/current.xml.sig"
get_refused "rollback" "goes back to sequence 1 (version \`1.0\`) after sequence 2 was accepted" --trusted-key ka.pub
# The explicit older version is still fine: no sequence for it.
get_ok "explicit older version after rollback refusal" --trusted-key ka.pub --version 1.0
publish 2.0 pkg --sign ka.key --replace

# 5. Freeze: an expired current statement (re-signed to expire in the past).
"$kiv" sign --root "$root" --partner tp --package pkg --sign ka.key --expires 2020-01-01T00:00:00Z >/dev/null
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
echo "kiv trust e2e: all passed"
