#!/usr/bin/env bash
# The demo updater end to end against a local CDN on ports of its own, in terminal mode: both
# packages, signed with the demo key the demo build trusts, downloaded, the shortcut written, the
# demo program launched with the expected arguments and exit status 0; a statement signed by
# another key is refused; without its key file the updater downloads nothing; with the CDN down
# the network error and exit status 1, in English and, under a German locale, in German; a data
# folder that cannot be made is the storage error and exit status 1. The shipped program with a
# profile file for a second application (its own partner, packages, names, key and data folder)
# downloads and launches that application, from --profile and from a profile beside the program;
# a profile file it refuses ends the run with status 2 before anything is written.
#   updater_e2e_test.sh KEMBA_UPDATER_DEMO KIV LOCAL_CDN KEMBA_UPDATER
set -euo pipefail
demo=$1
kiv=$2
local_cdn=$3
shipped=$4

KIV_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/lib/demo_package.sh
source "$KIV_ROOT/scripts/lib/demo_package.sh"
# shellcheck source=../support/cdn_test.sh
source "$KIV_ROOT/tests/support/cdn_test.sh"
kiv_cdn_test_begin "$local_cdn" kemba-e2e 28000

# The demo build trusts the key two folders above the program (build/demo-key/demo.pub): a copy
# of the program in a build-like tree of the test's own, beside a key pair of its own.
place_program() { # place_program TREE: copies the program to TREE/apps/kemba-updater
  mkdir -p "$1/apps/kemba-updater"
  cp "$demo" "$1/apps/kemba-updater/kemba-updater-demo"
}
place_program "$work/build"
place_program "$work/keyless"
demo=$work/build/apps/kemba-updater/kemba-updater-demo
kiv_demo_key "$kiv" "$work/build"

kiv_demo_sources "$work" 3
kiv_demo_publish "$kiv" "$work" "$work/root" "$base" "$work/build/demo-key/demo.key" >/dev/null

# Lumen Maps, a made-up second application on the same CDN: partners and packages of its own, an
# English and a German skin, signed with a key of its own.
lumen_partner=lu0000000000000000000001
lumen_skin_partner=lu0000000000000000000002
lumen_package=lu0000000000000000000003
lumen_src=$work/lumen-src
mkdir -p "$lumen_src/app/maps" "$work/lumen-keys"
head -c 300000 /dev/urandom >"$lumen_src/app/maps/tiles.bin"
echo "Lumen Maps test data" >"$lumen_src/app/maps/README"
cat >"$lumen_src/app/lumen.sh" <<'RUN'
#!/bin/sh
echo "Lumen Maps started in $(pwd)"
if [ -n "${KEMBA_DEMO_RECORD:-}" ]; then printf '%s\n' "$@" >"$KEMBA_DEMO_RECORD"; fi
exit 0
RUN
chmod +x "$lumen_src/app/lumen.sh"
"$kiv" keygen --out "$work/lumen-keys/lumen" >/dev/null
lumen_sign=(--sign "$work/lumen-keys/lumen.key")
"$kiv" publish "$lumen_src/app" --root "$work/root" --partner "$lumen_partner" \
  --package "$lumen_package" --version 3.1 --name "Lumen Maps" --run lumen.sh --replace --quiet \
  "${lumen_sign[@]}"
for language in en de; do
  mkdir -p "$lumen_src/lumen-skin-$language"
  printf '[skin]\nlanguage=%s\n' "$language" >"$lumen_src/lumen-skin-$language/skin.ini"
  "$kiv" publish "$lumen_src/lumen-skin-$language" --root "$work/root" \
    --partner "$lumen_skin_partner" --package "lumen-skin-$language" --version 1.0 \
    --name "Lumen skin ($language)" --run skin.ini --replace --quiet "${lumen_sign[@]}"
done
for p in "$lumen_partner" "$lumen_skin_partner"; do
  "$kiv" publish-nodes --root "$work/root" --partner "$p" --quiet "${lumen_sign[@]}" \
    --node "node-1,127.0.0.1:$((base + 1))" --node "node-2,127.0.0.1:$((base + 2))" \
    --node "node-3,127.0.0.1:$((base + 3))"
done
# Its profile names the key by a path relative to the profile's own folder, and no data folder.
mkdir -p "$work/lumen-profile"
lumen_profile=$work/lumen-profile/lumen.profile
cat >"$lumen_profile" <<PROFILE
# Lumen Maps on the test CDN
manifestHost=127.0.0.1:$base
partnerId=$lumen_partner
skinPartnerId=$lumen_skin_partner
packageId=$lumen_package
launchPackageId=de=lumen-de;en=lumen-en
skinPackageId=de=lumen-skin-de;en=lumen-skin-en
productName=de=Lumen Karten;en=Lumen Maps
folderName=Lumen

languages=en=English;de=Deutsch
defaultLocale=en
fallbackVersion=3.1
geolocationUrl=http://127.0.0.1:$((base + 4))/geo-location
analyticsTransfersUrl=http://127.0.0.1:$((base + 5))
analyticsEventsUrl=http://127.0.0.1:$((base + 6))
trustedKeyFile=../lumen-keys/lumen.pub
PROFILE
"$local_cdn" up --root "$work/root" --base-port "$base" >/dev/null

# run_updater NAME LANG: one run in terminal mode (no display, standard input not a terminal)
# with its own temporary folder; its exit status in $status, its output in $work/NAME.out/.err.
run_updater() {
  local name=$1 lang=$2 program=${3:-$demo}
  mkdir -p "$work/$name/tmp"
  status=0
  # Any further arguments go to the program; it runs from / so that nothing depends on the
  # current folder.
  (cd / && env -u DISPLAY -u WAYLAND_DISPLAY -u LC_ALL -u LC_CTYPE -u LC_MESSAGES -u LANGUAGE \
    LANG="$lang" TMPDIR="$work/$name/tmp" KEMBA_DEMO_RECORD="$work/$name/argv" \
    timeout 120 "$program" "${@:4}" </dev/null >"$work/$name.out" 2>"$work/$name.err") || status=$?
  [ "$status" != 124 ] || fail "$name: the updater did not end within 120 seconds"
}

# --- Both packages from the CDN, then the launch.
run_updater up C.UTF-8
[ "$status" = 0 ] || { cat "$work/up.out" "$work/up.err" >&2; fail "up: exit status $status"; }
data="$work/up/tmp/Kemba/Corvan Update/KLV"
for file in corvan-update.sh data/map-1.bin data/README.txt; do
  cmp -s "$work/src/app/$file" "$data/$file" || fail "up: $file differs from the published one"
done
cmp -s "$work/src/demo-skin-en/voices.bin" "$data/demo-skin-en/voices.bin" ||
  fail "up: the English skin package is not in its folder"
[ -x "$data/corvan-update.sh" ] || fail "up: the run file is not executable"

expected=$(printf '%s\n' /host "127.0.0.1:$base" /id "$(kiv_demo_string 104)" \
  /package demo-app-en /name "Northern Europe" /folder "Northern Europe" /locale en \
  /version 1.0.0 /skin demo-skin-en/skin.ini)
[ -f "$work/up/argv" ] || fail "up: the demo program was not launched"
[ "$(cat "$work/up/argv")" = "$expected" ] ||
  fail "up: the demo program got $(tr '\n' '|' <"$work/up/argv") instead of $(tr '\n' '|' <<<"$expected")"
grep -q "Launching Corvan Update (Northern Europe)" "$work/up.out" ||
  fail "up: no launching text in $(cat "$work/up.out")"
grep -q "Corvan Update (demo) started in $data" "$work/up.out" ||
  fail "up: the demo program's output is missing"

shortcut="$data/shortcuts/demo-app-en.desktop"
[ -f "$shortcut" ] || fail "up: no shortcut $shortcut"
grep -qx "Exec=$(readlink -f "$demo")" "$shortcut" || grep -q "^Exec=\"$(readlink -f "$demo")\"" \
  "$shortcut" || fail "up: the shortcut does not start the updater: $(grep Exec= "$shortcut")"
[ -z "$(ls "$data/transfers")" ] && fail "up: no transfer records"
# The work log names the launched program and its command line (JSON, slashes escaped).
launch=$(grep -hs '"event":"Launch"' "$data"/logs/* | sed 's#\\/#/#g')
[[ "$launch" == *'"program":"'"$data/corvan-update.sh"'","commandLine":" /host \"127.0.0.1:'* &&
  "$launch" == *'/version \"1.0.0\" /skin \"demo-skin-en/skin.ini\""}'* ]] ||
  fail "up: the work log has no launch line with the command line: $launch"

# The package's current sequence was kept in the data folder's trust folder: the run checked it.
[ -s "$data/trust/sequences" ] || fail "up: no accepted sequences in $data/trust"

# --- Lumen Maps from its profile file, by the shipped program: downloaded below its own data
# folder, checked against its own key, launched with its own names; the launch arguments still
# count.
run_updater lumen C.UTF-8 "$shipped" --profile "$lumen_profile" log=5
[ "$status" = 0 ] || { cat "$work/lumen.out" "$work/lumen.err" >&2; fail "lumen: exit status $status"; }
lumen_data="$work/lumen/tmp/Kemba/$lumen_partner/$lumen_package"
for file in lumen.sh maps/tiles.bin maps/README; do
  cmp -s "$lumen_src/app/$file" "$lumen_data/$file" || fail "lumen: $file differs from the published one"
done
cmp -s "$lumen_src/lumen-skin-en/skin.ini" "$lumen_data/lumen-skin-en/skin.ini" ||
  fail "lumen: the English skin is not in its folder"
[ ! -e "$work/lumen/tmp/Kemba/Corvan Update" ] || fail "lumen: the compiled profile's data folder was made"
expected=$(printf '%s\n' /host "127.0.0.1:$base" /id "$lumen_skin_partner" /package lumen-en \
  /name "Lumen Maps" /folder Lumen /locale en /version 3.1 /skin lumen-skin-en/skin.ini /log 5)
[ -f "$work/lumen/argv" ] || fail "lumen: Lumen Maps was not launched: $(cat "$work/lumen.err")"
[ "$(cat "$work/lumen/argv")" = "$expected" ] ||
  fail "lumen: Lumen Maps got $(tr '\n' '|' <"$work/lumen/argv") instead of $(tr '\n' '|' <<<"$expected")"
grep -q "Lumen Maps started in $lumen_data" "$work/lumen.out" || fail "lumen: no output of Lumen Maps"
grep -q "(Lumen Maps)" "$work/lumen.out" || fail "lumen: no launching text naming Lumen Maps"
[ -f "$lumen_data/shortcuts/lumen-en.desktop" ] || fail "lumen: no launcher lumen-en.desktop"
[ -s "$lumen_data/trust/sequences" ] || fail "lumen: no accepted sequences: the key was not used"

# --- The same profile beside a copy of the program, without --profile.
mkdir -p "$work/lumen-bin"
cp "$shipped" "$work/lumen-bin/kemba-updater"
cp "$lumen_profile" "$work/lumen-bin/kemba-updater.profile"
run_updater beside C.UTF-8 "$work/lumen-bin/kemba-updater"
[ "$status" = 0 ] || { cat "$work/beside.err" >&2; fail "beside: exit status $status"; }
[ "$(cat "$work/beside/argv" 2>/dev/null)" = "$(sed '$d' <<<"$expected" | sed '$d')" ] ||
  fail "beside: Lumen Maps was not launched as expected: $(cat "$work/beside.err")"
cmp -s "$lumen_src/app/maps/tiles.bin" "$work/beside/tmp/Kemba/$lumen_partner/$lumen_package/maps/tiles.bin" ||
  fail "beside: the package was not downloaded"

# --- Refused profiles: status 2, the file, line and key on standard error, no output, nothing
# written, nothing launched. Beside the program a broken profile is refused too, never passed
# over for the compiled one.
cp "$lumen_profile" "$work/lumen-profile/bad.profile"
echo "partnerID=$lumen_partner" >>"$work/lumen-profile/bad.profile"
printf 'partnerId=%s\nfolderName Lumen\n' "$lumen_partner" >"$work/lumen-bin/kemba-updater.profile"
for refusal in \
  "bad|$shipped|--profile|$work/lumen-profile/bad.profile|kemba-updater: $work/lumen-profile/bad.profile:18: unknown key \"partnerID\"" \
  "gone|$shipped|--profile|$work/lumen-profile/gone.profile|kemba-updater: $work/lumen-profile/gone.profile: cannot be read: No such file or directory" \
  "broken|$work/lumen-bin/kemba-updater|log=1|log=2|kemba-updater: $work/lumen-bin/kemba-updater.profile:2: no \"=\" in \"folderName Lumen\"" \
  "option|$shipped|--profle|x|kemba-updater: unknown option \"--profle\""; do
  IFS='|' read -r name program first second message <<<"$refusal"
  run_updater "$name" C.UTF-8 "$program" "$first" "$second"
  [ "$status" = 2 ] || fail "$name: exit status $status, expected 2: $(cat "$work/$name.err")"
  [[ "$(head -n1 "$work/$name.err")" == "$message"* ]] ||
    fail "$name: expected \"$message\", got: $(cat "$work/$name.err")"
  [ ! -s "$work/$name.out" ] || fail "$name: output: $(cat "$work/$name.out")"
  [ -z "$(ls -A "$work/$name/tmp")" ] || fail "$name: something was written: $(ls -R "$work/$name/tmp")"
  [ ! -f "$work/$name/argv" ] || fail "$name: a program was launched"
done

# --- --help and --version: status 0, nothing else done.
"$shipped" --help >"$work/help.out" || fail "--help: exit status $?"
for key in manifestHost partnerId skinPackageId dataPath trustedKeyFile recoveryKeyFile caFile; do
  grep -q "^  $key" "$work/help.out" || fail "--help does not list $key"
done
grep -q "skinPackageId\* (107)" "$work/help.out" || fail "--help does not give the resource numbers"
[ "$("$shipped" --version)" = "kemba-updater $(sed -n 's/^project(kemba VERSION \([0-9.]*\).*/\1/p' "$KIV_ROOT/CMakeLists.txt")" ] ||
  fail "--version says $("$shipped" --version)"

unexpected="An unexpected error occurred. For more information please visit $(kiv_demo_string supportHost)"
# --- Without its key file the updater downloads nothing (fail closed).
run_updater keyless C.UTF-8 "$work/keyless/apps/kemba-updater/kemba-updater-demo"
[ "$status" = 1 ] || { cat "$work/keyless.err" >&2; fail "keyless: exit status $status, expected 1"; }
grep -q "kemba-updater: the trusted key cannot be used, so nothing is downloaded: .*$work/keyless/demo-key/demo.pub" \
  "$work/keyless.err" || fail "keyless: no clear error in: $(cat "$work/keyless.err")"
grep -qF "$unexpected" "$work/keyless.err" || fail "keyless: no error text in: $(cat "$work/keyless.err")"
keyless_data="$work/keyless/tmp/Kemba/Corvan Update/KLV"
[ ! -e "$keyless_data/corvan-update.sh" ] && [ ! -e "$keyless_data/data" ] &&
  [ -z "$(ls -A "$keyless_data/transfers" 2>/dev/null)" ] ||
  fail "keyless: something was downloaded: $(ls -R "$keyless_data")"
[ ! -f "$work/keyless/argv" ] || fail "keyless: the demo program was launched"

# --- The application package's statement signed by a key the build does not trust: refused.
"$kiv" keygen --out "$work/stranger" >/dev/null
cp -a "$work/root" "$work/root-trusted"
for version in "" "$(kiv_demo_string 106)"; do # the current version and the version itself
  "$kiv" sign --root "$work/root" --partner "$(kiv_demo_string 103)" \
    --package "$(kiv_demo_string 108)" ${version:+--version "$version"} \
    --sign "$work/stranger.key" >/dev/null
done
run_updater stranger C.UTF-8
[ "$status" = 1 ] || { cat "$work/stranger.err" >&2; fail "stranger: exit status $status, expected 1"; }
grep -qF "$unexpected" "$work/stranger.err" || fail "stranger: no error text in: $(cat "$work/stranger.err")"
[ ! -f "$work/stranger/argv" ] || fail "stranger: the demo program was launched"
[ ! -e "$work/stranger/tmp/Kemba/Corvan Update/KLV/corvan-update.sh" ] ||
  fail "stranger: the package was written"
rm -rf "$work/root"
mv "$work/root-trusted" "$work/root"

# --- The CDN down: the network error, exit status 1, nothing launched.
"$local_cdn" down >/dev/null
run_updater down C.UTF-8
[ "$status" = 1 ] || { cat "$work/down.err" >&2; fail "down: exit status $status, expected 1"; }
grep -q "Internet connection not established. Check the Internet connection and please try again." \
  "$work/down.err" || fail "down: no network error text in: $(cat "$work/down.err")"
[ ! -f "$work/down/argv" ] || fail "down: the demo program was launched"

# --- The same under a German locale: the German text.
german=$(sed -n '/^msgid "Internet connection not established/{n;s/^msgstr "\(.*\)"$/\1/p}' \
  "$KIV_ROOT/resources/locale/202-de.po")
[ -n "$german" ] || fail "no German network text in 202-de.po"
run_updater german de_DE.UTF-8
[ "$status" = 1 ] || { cat "$work/german.err" >&2; fail "german: exit status $status"; }
grep -qF "$german" "$work/german.err" || fail "german: expected \"$german\" in: $(cat "$work/german.err")"
grep -q "Internet connection not established" "$work/german.err" &&
  fail "german: the English text was shown"

# --- A data folder that cannot be made: the storage error, exit status 1, nothing downloaded.
mkdir -p "$work/blocked/tmp"
echo "a file where the data folder's parent should be" >"$work/blocked/tmp/Kemba"
run_updater blocked C.UTF-8
[ "$status" = 1 ] || { cat "$work/blocked.err" >&2; fail "blocked: exit status $status"; }
grep -q "Trouble writing to storage. Make sure the user account has sufficient permissions" \
  "$work/blocked.err" || fail "blocked: no storage error text in: $(cat "$work/blocked.err")"

echo "PASS"
