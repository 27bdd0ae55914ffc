#!/usr/bin/env bash
# Attacks on what a client remembers of signed manifests, against a local CDN and kiv get with
# the publisher's key trusted. One row per attack; each row starts from the published root as
# it was and a state folder of its own.
#   no-home: neither HOME nor XDG_STATE_HOME: kiv keeps the state below the home the password
#     database names (a private mount namespace gives it one in the scratch folder); when that
#     home cannot hold the folder, kiv get refuses with status 2 and downloads nothing.
#   empty-state: a 0-byte state file is a lost state, not "no state": status 2, nothing written.
#   sequence-2^64-1: a current version signed at 18446744073709551615 is refused.
#   leaked-key-recovery: a thief with the leaked key signs the current version at 2^63-1 (the
#     client accepts it); the recovery key publishes a key statement revoking it: the client
#     recovers with the new key at a low sequence although only the old key is on its command
#     line, and a later statement of the old key is refused.
#   expired-node-list: a node list whose statement expired in 2020 is refused.
# Prints PASS/FAIL/SKIP per row.
#   trust_attacks_test.sh KIV LOCAL_CDN
set -uo pipefail
kiv=$1
local_cdn=$2

# shellcheck source=../../support/cdn_test.sh
source "$(dirname "$0")/../../support/cdn_test.sh"
faults_prefix=attacks/
# shellcheck source=../nodes/case_lib.sh
source "$(dirname "$0")/../nodes/case_lib.sh"
rows=(no-home empty-state sequence-2^64-1 leaked-key-recovery expired-node-list)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || {
  for r in "${rows[@]}"; do case_skip "$r" "nginx is not installed"; done
  exit 77
}
kiv_cdn_test_begin "$local_cdn" kiv-trust-attacks 28000
faults_begin

mkdir -p "$work/tmp" "$work/keys" "$work/src"
export TMPDIR=$work/tmp
cd "$work" || fail "no scratch folder"
for k in old new recovery; do "$kiv" keygen --out "keys/$k" --quiet || fail "kiv keygen exited $?"; done
head -c 200000 /dev/urandom >src/data.bin
root=$work/root
"$kiv" publish src --root "$root" --partner tp --package pkg --version 1.0 --chunk-size 64K \
  --quiet --sign keys/old.key || fail "kiv publish exited $?"
"$kiv" publish-nodes --root "$root" --partner tp --quiet --sign keys/old.key \
  --node "n1,127.0.0.1:$((base + 1))" --node "n2,127.0.0.1:$((base + 2))" ||
  fail "kiv publish-nodes exited $?"
cp -a "$root" "$work/pristine"
"$local_cdn" up --root "$root" >/dev/null || fail "the local CDN did not start"
engine=(--manifest-host "127.0.0.1:$base"
  --geolocation-url "http://127.0.0.1:$((base + 4))/geo-location" --no-analytics --quiet)
current=$root/manifests/pkg/current.xml.sig

n=0
# get [options]: kiv get tp pkg into a fresh folder; exit status in $status, standard error in
# $work/get.err, "yes" in $wrote when the destination holds the package's file.
get() {
  n=$((n + 1))
  status=0
  wrote=no
  timeout 60 "$kiv" get tp pkg --dest "$work/dest-$n" "${engine[@]}" "$@" >/dev/null \
    2>"$work/get.err" || status=$?
  cmp -s src/data.bin "$work/dest-$n/data.bin" && wrote=yes
  return 0
}
# expect STATUS TEXT: $why gets the reason when the last get did not end so.
expect() {
  [ -n "$why" ] && return
  if [ "$status" != "$1" ]; then
    why="kiv get exited $status, not $1: $(cat get.err)"
  elif [ -n "$2" ] && ! grep -qF -- "$2" get.err; then
    why="no \"$2\" in: $(cat get.err)"
  elif [ "$1" != 0 ] && [ "$wrote" = yes ]; then
    why="the refused get wrote the package"
  elif [ "$1" = 0 ] && [ "$wrote" != yes ]; then
    why="the package was not downloaded"
  fi
}
# sign_raw FILE SEQUENCE: the statement in FILE again with another sequence, signed with the old
# key by openssl (kiv never signs above 2^63-1).
sign_raw() {
  sed -e '/^signature /d' -e "s/^sequence .*/sequence $2/" "$1" >"$work/body"
  local signature
  signature=$(openssl pkeyutl -sign -inkey keys/old.key -rawin -in "$work/body" | base64 -w0) ||
    return 1
  { cat "$work/body"; echo "signature $signature"; } >"$1"
}

row_no-home() {
  if ! unshare -rm true 2>/dev/null; then
    skip="user and mount namespaces are not allowed here"
    return
  fi
  # The password database as the namespace sees it: this user's home is PWHOME.
  in_namespace() { # in_namespace PWHOME: kiv get without HOME and XDG_STATE_HOME
    awk -F: -v OFS=: -v uid="$(id -u)" -v home="$1" '$3 == uid { $6 = home } { print }' \
      /etc/passwd >"$work/passwd"
    n=$((n + 1))
    status=0
    wrote=no
    unshare -rm bash -c 'mount --bind "$1" /etc/passwd && shift && exec env -u HOME -u XDG_STATE_HOME "$@"' \
      _ "$work/passwd" timeout 60 "$kiv" get tp pkg --dest "$work/dest-$n" "${engine[@]}" \
      --trusted-key keys/old.pub >/dev/null 2>"$work/get.err" || status=$?
    cmp -s src/data.bin "$work/dest-$n/data.bin" && wrote=yes
  }
  in_namespace "$work/pwhome"
  expect 0 "the trust state folder $work/pwhome/.local/state/kiv did not exist"
  [ -n "$why" ] || grep -qs "^seq " "$work/pwhome/.local/state/kiv/sequences" ||
    why="no sequence kept below the password database's home"
  # A home below a plain file cannot hold the folder.
  : >"$work/plain"
  in_namespace "$work/plain/home"
  expect 2 "the trust state cannot be used, so nothing is downloaded"
  [ -n "$why" ] || [ ! -e "$work/dest-$n" ] || why="the refused get made its destination"
}

row_empty-state() {
  mkdir -p state/kiv
  : >state/kiv/sequences
  get --trusted-key keys/old.pub --state-dir state/kiv
  expect 2 "is empty"
  [ -n "$why" ] || [ ! -e "$work/dest-$n" ] || why="the refused get made its destination"
}

row_sequence-2^64-1() {
  sign_raw "$current" 18446744073709551615 || why="openssl could not sign"
  get --trusted-key keys/old.pub --state-dir state
  expect 1 "sequence number above 9223372036854775807"
}

row_leaked-key-recovery() {
  get --trusted-key keys/old.pub --recovery-key keys/recovery.pub --state-dir state
  expect 0 ""
  # The thief jumps to the top of the signed range with the leaked key.
  "$kiv" sign --root "$root" --partner tp --package pkg --sign keys/old.key --quiet \
    --sequence 9223372036854775807 --force-sequence 2>get.err || why="kiv sign exited $?: $(cat get.err)"
  get --trusted-key keys/old.pub --recovery-key keys/recovery.pub --state-dir state
  expect 0 ""
  [ -n "$why" ] || grep -qs " 9223372036854775807 " state/sequences || why="the jump was not kept"
  # Recovery: the recovery key names the new key and revokes the old one; the publisher signs
  # again with the new key, at a low sequence.
  "$kiv" rotate-key --root "$root" --partner tp --recovery keys/recovery.key --new keys/new.key \
    --revoke keys/old.pub --quiet 2>get.err || why="kiv rotate-key exited $?: $(cat get.err)"
  for what in "--package pkg" ""; do
    # shellcheck disable=SC2086
    "$kiv" sign --root "$root" --partner tp $what --sign keys/new.key --quiet --sequence 3 \
      --force-sequence 2>get.err || why="kiv sign with the new key exited $?: $(cat get.err)"
  done
  get --trusted-key keys/old.pub --recovery-key keys/recovery.pub --state-dir state
  expect 0 ""
  # The thief signs again with the old key: refused, though the command line still trusts it.
  "$kiv" sign --root "$root" --partner tp --package pkg --sign keys/old.key --quiet \
    --sequence 9223372036854775807 --force-sequence 2>get.err || why="kiv sign exited $?: $(cat get.err)"
  get --trusted-key keys/old.pub --recovery-key keys/recovery.pub --state-dir state
  expect 1 "which the partner's key statement revoked or replaced"
}

row_expired-node-list() {
  "$kiv" sign --root "$root" --partner tp --sign keys/old.key --quiet \
    --expires 2020-01-01T00:00:00Z --allow-past-expiry 2>get.err ||
    why="kiv sign exited $?: $(cat get.err)"
  get --trusted-key keys/old.pub --state-dir state
  expect 1 "the statement expired at 2020-01-01T00:00:00Z"
}

for row in "${rows[@]}"; do
  why=""
  skip=""
  rm -rf "$root"/* "$work/state"
  cp -a "$work/pristine/." "$root/"
  "row_$row"
  if [ -n "$skip" ]; then case_skip "$row" "$skip"; else case_result "$row" "$why"; fi
done
faults_end
