#!/usr/bin/env bash
# The kiv program's exit statuses and error lines: 2 and one line for a bad command line
# (with nothing written), 1 for a command that failed, 0 for success.
#   exit_status_test.sh KIV
set -uo pipefail
kiv=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-cli-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

expect() { # status, expected text in stderr, arguments...
  local want=$1 text=$2
  shift 2
  local err status
  err=$("$kiv" "$@" 2>&1 >/dev/null)
  status=$?
  if [ "$status" != "$want" ]; then
    echo "FAIL: kiv $* exited $status, expected $want: $err" >&2
    failures=$((failures + 1))
  elif [[ "$err" != *"$text"* ]]; then
    echo "FAIL: kiv $*: expected \"$text\" in: $err" >&2
    failures=$((failures + 1))
  elif [ "$want" != 0 ] && [ "$(printf '%s\n' "$err" | wc -l)" != 1 ]; then
    echo "FAIL: kiv $*: more than one line: $err" >&2
    failures=$((failures + 1))
  fi
}

mkdir -p "$work/src"
echo data >"$work/src/a.bin"
echo file >"$work/file"
publish=(publish "$work/src" --root "$work/root" --partner p --package pkg --version 1)

# kiv alone prints the overview, with the exit statuses.
out=$("$kiv") || { echo "FAIL: kiv alone exited $?" >&2; failures=$((failures + 1)); }
[[ "$out" == *"Usage: kiv COMMAND"* && "$out" == *"130  interrupted"* ]] ||
  { echo "FAIL: kiv alone printed: $out" >&2; failures=$((failures + 1)); }
expect 2 "kiv: unknown command" fetch
err=$("$kiv" fetch 2>&1 >/dev/null)
[[ "$err" == "kiv: unknown command"* ]] || { echo "FAIL: kiv fetch said: $err" >&2; failures=$((failures + 1)); }
expect 2 "kiv publish: unknown option" "${publish[@]}" --bogus
expect 2 "kiv publish: --chunk-size must be" "${publish[@]}" --chunk-size 0
expect 2 "kiv publish: --root" publish "$work/src" --root "$work/file" --partner p --package x --version 1
expect 2 "kiv get: --threads must be" get p x --dest "$work/dest" --threads 999
expect 2 "kiv get: --dest" get p x --dest "$work/file"
expect 2 "which is not a folder" get p x --dest "$work/file/below"
expect 2 "kiv get: missing PACKAGE" get p --dest "$work/dest"
expect 2 "kiv resume: transfer id" resume nothex
[ -e "$work/root" ] || [ -e "$work/dest" ] && { echo "FAIL: a refused command wrote" >&2; failures=$((failures + 1)); }

# The engine commands, with the engine's records below a scratch TMPDIR.
mkdir -p "$work/tmp"
TMPDIR=$work/tmp expect 0 "kiv transfers: no stored transfers" transfers
TMPDIR=$work/tmp expect 1 "kiv cancel: no stored transfer" cancel 0123456789abcdef0123456789abcdef --delete-files
TMPDIR=$work/tmp expect 1 "kiv resume: no stored transfer" resume 0123456789abcdef0123456789abcdef

expect 0 "" "${publish[@]}" --quiet
expect 1 "kiv publish: version 1 of package pkg is already published" "${publish[@]}"
expect 0 "" publish-nodes --root "$work/root" --partner p --node n1,127.0.0.1:18081 --quiet
# Signing: a key pair, signed publications, re-signing that leaves the manifests alone.
expect 0 "" keygen --out "$work/k" --quiet
[ "$(stat -c %a "$work/k.key")" = 600 ] || { echo "FAIL: k.key is not 0600" >&2; failures=$((failures + 1)); }
expect 2 "kiv keygen: --out: \"$work/k.key\" exists" keygen --out "$work/k"
expect 0 "" "${publish[@]/%1/2}" --sign "$work/k.key" --quiet
expect 0 "" publish-nodes --root "$work/root" --partner p --node n1,127.0.0.1:18081 --sign "$work/k.key" --quiet
for m in manifests/pkg/2.xml manifests/pkg/current.xml nodes/p.xml; do
  [ -s "$work/root/$m.sig" ] || { echo "FAIL: no $m.sig" >&2; failures=$((failures + 1)); }
done
[ -e "$work/root/manifests/pkg/1.xml.sig" ] && { echo "FAIL: an unsigned version got a statement" >&2; failures=$((failures + 1)); }
cp "$work/root/manifests/pkg/current.xml" "$work/current.before"
expect 0 "" sign --root "$work/root" --partner p --package pkg --sign "$work/k.key" --expires 2001-01-01T00:00:00Z --allow-past-expiry --quiet
cmp -s "$work/current.before" "$work/root/manifests/pkg/current.xml" || { echo "FAIL: kiv sign changed current.xml" >&2; failures=$((failures + 1)); }
grep -qx 'expires 2001-01-01T00:00:00Z' "$work/root/manifests/pkg/current.xml.sig" || { echo "FAIL: no past expiry" >&2; failures=$((failures + 1)); }
grep -qx 'sequence 2' "$work/root/manifests/pkg/current.xml.sig" || { echo "FAIL: the sequence did not grow" >&2; failures=$((failures + 1)); }
chmod 644 "$work/k.key"
expect 2 "kiv sign: --sign: the secret key $work/k.key may be read by others" sign --root "$work/root" --partner p --sign "$work/k.key"
chmod 600 "$work/k.key"
expect 1 "kiv sign: cannot open" sign --root "$work/root" --partner p --package pkg --version 9 --sign "$work/k.key"
echo changed >"$work/root/packages/p/pkg/2/a.bin"
expect 1 "does not match its manifest" sign --root "$work/root" --partner p --package pkg --sign "$work/k.key"

for command in publish publish-nodes get verify transfers resume cancel keygen sign; do
  out=$("$kiv" $command --help) || { echo "FAIL: kiv $command --help failed" >&2; failures=$((failures + 1)); }
  [[ "$out" == *"Usage: kiv $command"* && "$out" == *"Exit status:"* && "$out" == *"130  interrupted"* ]] ||
    { echo "FAIL: kiv $command --help: $out" >&2; failures=$((failures + 1)); }
done
[[ "$("$kiv" --version)" =~ ^kiv\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "FAIL: --version" >&2; failures=$((failures + 1)); }

[ $failures = 0 ] && echo "kiv exit statuses: ok"
exit $((failures > 0))
