#!/usr/bin/env bash
# Publishing mistakes that would hand clients a rollback, a frozen package or the secret key,
# and the ways a publisher goes on safely, against a local CDN and a client that trusts the key:
#   sequence-reuse: with 1.1 current at sequence 5, publishing 2.0 at sequence 5, or 1.0 again
#     at 5 or at 1 with --replace, is refused with status 2 naming the highest sequence and where
#     it was found; nothing changes and the client still gets 1.1.
#   key-under-root: a secret key anywhere below --root (at its top, deep down, or through a
#     link) is refused with status 2 by publish, publish-nodes and sign before anything is written.
#   past-expiry: --expires in the past is refused with status 2 by publish and sign; with
#     --allow-past-expiry (for tests) kiv sign makes the expired statement the client refuses.
#   rebuilt-root: the root is removed and published again from scratch with the same key: the
#     numbering goes on from the key's ledger, and a client that accepted the old root's
#     sequence accepts the new one; without the ledger the rebuilt root would start at 1 and be
#     refused as a rollback.
#   promote-rollback: after 2.0 was current and downloaded, kiv promote makes 1.0 current again
#     at a higher sequence, and kiv get with the trusted key gets 1.0.
# Prints PASS/FAIL/SKIP per case.
#   publish_attacks_test.sh KIV LOCAL_CDN
set -uo pipefail
kiv=$1
local_cdn=$2

# shellcheck source=../../support/cdn_test.sh
source "$(dirname "$0")/../../support/cdn_test.sh"
faults_prefix=attacks/
# shellcheck source=../nodes/case_lib.sh
source "$(dirname "$0")/../nodes/case_lib.sh"
cases=(sequence-reuse key-under-root past-expiry rebuilt-root promote-rollback)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || {
  for c in "${cases[@]}"; do case_skip "$c" "nginx is not installed"; done
  exit 77
}
kiv_cdn_test_begin "$local_cdn" kiv-publish-attacks 16000
faults_begin

mkdir -p "$work/tmp" "$work/keys"
export TMPDIR=$work/tmp
export XDG_STATE_HOME=$work/state-home
cd "$work" || fail "no scratch folder"
"$kiv" keygen --out keys/k --quiet || fail "kiv keygen exited $?"
engine=(--manifest-host "127.0.0.1:$base"
  --geolocation-url "http://127.0.0.1:$((base + 4))/geo-location" --no-analytics --quiet
  --trusted-key keys/k.pub)

# One source folder per version, told apart by version.txt.
for v in 1.0 1.1 2.0; do
  mkdir -p "src-$v"
  echo "$v" >"src-$v/version.txt"
  head -c 100000 /dev/urandom >"src-$v/data.bin"
done
root=$work/root
# publish ROOT PACKAGE VERSION [options]: status in $status, standard error in $work/err.
publish() {
  local in=$1 package=$2 version=$3
  shift 3
  status=0
  "$kiv" publish "src-$version" --root "$in" --partner ap --package "$package" \
    --version "$version" --chunk-size 64K --quiet "$@" 2>"$work/err" || status=$?
}
nodes() { # nodes ROOT: the partner's signed node list
  "$kiv" publish-nodes --root "$1" --partner ap --quiet --sign keys/k.key \
    --node "n1,127.0.0.1:$((base + 1))" --node "n2,127.0.0.1:$((base + 2))" ||
    fail "kiv publish-nodes exited $?"
}
n=0
# get PACKAGE: kiv get with the trusted key into a fresh folder; status in $status, the version
# it got in $got, standard error in $work/get.err.
get() {
  n=$((n + 1))
  status=0
  got=""
  timeout 60 "$kiv" get ap "$1" --dest "$work/dest-$n" "${engine[@]}" >/dev/null \
    2>"$work/get.err" || status=$?
  [ -f "$work/dest-$n/version.txt" ] && got=$(cat "$work/dest-$n/version.txt")
}
sequence_of() { sed -n 's/^sequence //p' "$1"; }

nodes "$root"
"$local_cdn" up --root "$root" >/dev/null || fail "the local CDN did not start"

# --- sequence-reuse
why=""
publish "$root" reuse 1.0 --sign keys/k.key
publish "$root" reuse 1.1 --sign keys/k.key --sequence 5
[ "$status" = 0 ] || why="publishing 1.1 at sequence 5 exited $status: $(cat err)"
if [ -z "$why" ]; then
  get reuse
  [ "$status" = 0 ] && [ "$got" = 1.1 ] || why="the client did not get 1.1 ($status): $(cat get.err)"
fi
cp root/manifests/reuse/current.xml.sig before.sig
for attempt in "2.0 --sequence 5" "1.0 --sequence 5 --replace" "1.0 --sequence 1 --replace"; do
  [ -n "$why" ] && break
  # shellcheck disable=SC2086
  publish "$root" reuse $attempt --sign keys/k.key
  if [ "$status" != 2 ]; then
    why="$attempt exited $status, not 2: $(cat err)"
  elif ! grep -q "not above 5, the highest already signed for package reuse of partner ap (in .*current.xml.sig)" err; then
    why="$attempt: the refusal does not name the highest and its place: $(cat err)"
  elif [ "$(wc -l <err)" != 1 ]; then
    why="$attempt: more than one line: $(cat err)"
  elif ! cmp -s before.sig root/manifests/reuse/current.xml.sig; then
    why="$attempt changed current.xml.sig"
  elif [ -e root/manifests/reuse/2.0.xml ] || [ -e root/packages/ap/reuse/2.0 ]; then
    why="$attempt wrote version 2.0"
  fi
done
if [ -z "$why" ]; then
  get reuse
  [ "$status" = 0 ] && [ "$got" = 1.1 ] || why="after the refusals the client got \"$got\" ($status): $(cat get.err)"
fi
case_result sequence-reuse "$why"

# --- key-under-root
why=""
inside=$work/inside
mkdir -p "$inside/deep/er" "$work/elsewhere"
"$kiv" keygen --out "$inside/top" --quiet && "$kiv" keygen --out "$inside/deep/er/k" --quiet ||
  why="kiv keygen inside the root exited $?"
ln -s "$inside" "$work/inside-link"
for attempt in "$inside|$inside/top.key" "$inside|$inside/deep/er/k.key" \
  "$work/inside-link|$inside/deep/er/k.key" "$inside|$work/inside-link/top.key"; do
  [ -n "$why" ] && break
  in=${attempt%|*} key=${attempt#*|}
  for command in publish publish-nodes sign; do
    status=0
    case $command in
      publish) publish "$in" pkg 1.0 --sign "$key" ;;
      publish-nodes) "$kiv" publish-nodes --root "$in" --partner ap --node n1,h --sign "$key" \
        --quiet 2>err || status=$? ;;
      sign) "$kiv" sign --root "$in" --partner ap --sign "$key" --quiet 2>err || status=$? ;;
    esac
    if [ "$status" != 2 ] || ! grep -q "lies inside the root" err; then
      why="$command --root $in --sign $key exited $status: $(cat err)"
      break
    fi
  done
  written=$(find "$inside" -name '*.xml*' -o -name packages -o -name nodes -o -name '*.sequences')
  [ -z "$why" ] && [ -n "$written" ] && why="a refused command wrote: $written"
done
case_result key-under-root "$why"

# --- past-expiry
why=""
publish "$root" expiry 1.0 --sign keys/k.key --expires 2020-01-01T00:00:00Z
if [ "$status" != 2 ] || ! grep -q "is not in the future" err; then
  why="publish --expires in the past exited $status: $(cat err)"
elif [ -e root/manifests/expiry ]; then
  why="the refused publish wrote root/manifests/expiry"
fi
if [ -z "$why" ]; then
  publish "$root" expiry 1.0 --sign keys/k.key
  cp root/manifests/expiry/current.xml.sig before.sig
  status=0
  "$kiv" sign --root "$root" --partner ap --package expiry --sign keys/k.key \
    --expires 2020-01-01T00:00:00Z 2>err || status=$?
  if [ "$status" != 2 ] || ! grep -q "is not in the future" err; then
    why="sign --expires in the past exited $status: $(cat err)"
  elif ! cmp -s before.sig root/manifests/expiry/current.xml.sig; then
    why="the refused sign changed current.xml.sig"
  fi
fi
if [ -z "$why" ]; then
  status=0
  "$kiv" sign --root "$root" --partner ap --package expiry --sign keys/k.key \
    --expires 2020-01-01T00:00:00Z --allow-past-expiry --quiet 2>err || status=$?
  [ "$status" = 0 ] || why="sign --allow-past-expiry exited $status: $(cat err)"
fi
if [ -z "$why" ]; then
  get expiry
  [ "$status" = 1 ] && grep -q "expired at 2020-01-01T00:00:00Z" get.err ||
    why="the expired statement was not refused ($status): $(cat get.err)"
fi
case_result past-expiry "$why"

# --- rebuilt-root
why=""
publish "$root" rebuilt 1.0 --sign keys/k.key
publish "$root" rebuilt 1.1 --sign keys/k.key
get rebuilt
[ "$status" = 0 ] && [ "$got" = 1.1 ] || why="the first root's 1.1 did not download ($status): $(cat get.err)"
old=$(sequence_of root/manifests/rebuilt/current.xml.sig)
if [ -z "$why" ]; then
  # Everything below the root goes; the key and its ledger stay.
  rm -rf "${root:?}"/*
  nodes "$root"
  publish "$root" rebuilt 1.1 --sign keys/k.key
  new=$(sequence_of root/manifests/rebuilt/current.xml.sig)
  if [ "$status" != 0 ]; then
    why="publishing into the rebuilt root exited $status: $(cat err)"
  elif [ "$new" -le "$old" ]; then
    why="the rebuilt root restarted at sequence $new after $old"
  else
    get rebuilt
    [ "$status" = 0 ] && [ "$got" = 1.1 ] ||
      why="the rebuilt root at sequence $new was refused ($status): $(cat get.err)"
  fi
fi
if [ -z "$why" ]; then
  # The same rebuild without the ledger is what the client must refuse.
  mv keys/k.key.sequences keys/ledger.saved
  rm -rf "${root:?}/manifests/rebuilt" "${root:?}/packages/ap/rebuilt"
  publish "$root" rebuilt 1.0 --sign keys/k.key
  get rebuilt
  [ "$status" = 1 ] && grep -q "goes back to sequence 1" get.err ||
    why="without the ledger the restart at 1 was not refused ($status): $(cat get.err)"
  mv keys/ledger.saved keys/k.key.sequences
fi
case_result rebuilt-root "$why"

# --- promote-rollback
why=""
publish "$root" promoted 1.0 --sign keys/k.key
publish "$root" promoted 2.0 --sign keys/k.key
get promoted
[ "$status" = 0 ] && [ "$got" = 2.0 ] || why="2.0 did not download ($status): $(cat get.err)"
before=$(sequence_of root/manifests/promoted/current.xml.sig)
if [ -z "$why" ]; then
  status=0
  "$kiv" promote --root "$root" --partner ap --package promoted --version 1.0 \
    --sign keys/k.key --quiet 2>err || status=$?
  [ "$status" = 0 ] || why="kiv promote exited $status: $(cat err)"
fi
if [ -z "$why" ]; then
  after=$(sequence_of root/manifests/promoted/current.xml.sig)
  if ! cmp -s root/manifests/promoted/1.0.xml root/manifests/promoted/current.xml; then
    why="current.xml is not 1.0's manifest after promote"
  elif [ "$after" -le "$before" ]; then
    why="promote signed sequence $after, not above $before"
  else
    get promoted
    [ "$status" = 0 ] && [ "$got" = 1.0 ] ||
      why="after promote the client got \"$got\" ($status): $(cat get.err)"
  fi
fi
if [ -z "$why" ]; then
  status=0
  "$kiv" promote --root "$root" --partner ap --package promoted --version 9.9 \
    --sign keys/k.key 2>err || status=$?
  [ "$status" = 2 ] && grep -q "is not published" err ||
    why="promoting a version never published exited $status: $(cat err)"
fi
case_result promote-rollback "$why"

faults_end
