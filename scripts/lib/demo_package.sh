# Shared by scripts/demo and the updater's end-to-end test: generates the demo "Corvan Update"
# package and its per-language skin packages, and publishes them with their node lists for a
# local CDN. The values come from the demo build profile (resources/strings/demo.txt).

# kiv_demo_string ID: the value of one line of the demo string table.
kiv_demo_string() {
  sed -n "s/^$1=//p" "$KIV_ROOT/resources/strings/demo.txt" | head -n1
}

# The values of a per-locale table ("de=a;en=b"), one a line.
kiv_demo_locale_values() {
  tr ';' '\n' <<<"$1" | sed -n 's/^[^=]*=//p'
}

# kiv_demo_sources WORK DATA_MIB: the package folders below WORK/src (app and one skin folder
# per language), with DATA_MIB MiB of generated data files in the application package. Kept
# when they are already there with that size.
kiv_demo_sources() {
  local work=$1 mib=$2 app=$1/src/app skin id name
  if [ "$(cat "$work/src/.app-data-mib" 2>/dev/null)" != "$mib" ]; then
    rm -rf "$app"
    mkdir -p "$app/data"
    local files=$(( mib < 4 ? 1 : 4 )) i
    for i in $(seq 1 "$files"); do
      head -c $(( mib * 1048576 / files + i * 4099 )) /dev/urandom >"$app/data/map-$i.bin"
    done
    printf 'Corvan Update demo data, %s MiB\n' "$mib" >"$app/data/README.txt"
    cat >"$app/corvan-update.sh" <<'RUN'
#!/bin/sh
# Corvan Update (demo): shows what the updater handed over, then ends.
echo "Corvan Update (demo) started in $(pwd)"
echo "Command line ($# arguments):"
for argument in "$@"; do printf '  [%s]\n' "$argument"; done
echo "Files:"
find . -type f | LC_ALL=C sort | while read -r file; do
  printf '  %10s bytes  %s\n' "$(wc -c <"$file")" "$file"
done
if [ -n "${KEMBA_DEMO_RECORD:-}" ]; then printf '%s\n' "$@" >"$KEMBA_DEMO_RECORD"; fi
exit 0
RUN
    chmod +x "$app/corvan-update.sh"
    echo "$mib" >"$work/src/.app-data-mib"
  fi
  for id in $(kiv_demo_locale_values "$(kiv_demo_string 107)"); do
    skin=$work/src/$id
    [ -f "$skin/skin.ini" ] && continue
    mkdir -p "$skin"
    name=${id##*-}
    printf '[skin]\nlanguage=%s\n' "$name" >"$skin/skin.ini"
    head -c $(( 512 * 1024 )) /dev/urandom >"$skin/voices.bin"
  done
}

# kiv_demo_key KIV BUILD: the demo publisher's key pair BUILD/demo-key/demo.key (secret) and
# BUILD/demo-key/demo.pub, made once. The demo build profile names demo.pub relative to the
# program (BUILD/apps/kemba-updater), so the demo updater trusts what this key signs. Keep BUILD
# apart from the CDN's served root: the secret key must never be served.
kiv_demo_key() {
  local kiv=$1 dir=$2/demo-key
  [ -f "$dir/demo.key" ] && [ -f "$dir/demo.pub" ] && return 0
  mkdir -p "$dir"
  chmod 700 "$dir"
  rm -f "$dir/demo.key" "$dir/demo.pub"
  "$kiv" keygen --out "$dir/demo" >/dev/null
}

# kiv_demo_publish KIV WORK ROOT BASE_PORT [KEY]: publishes the sources of WORK/src below ROOT,
# with node lists that name the three download nodes of a local CDN at BASE_PORT; with KEY (a
# secret key file), signed.
kiv_demo_publish() {
  local kiv=$1 work=$2 root=$3 base=$4 version partner skin_partner id
  local sign=()
  [ -z "${5:-}" ] || sign=(--sign "$5")
  version=$(kiv_demo_string 106)
  partner=$(kiv_demo_string 103)
  skin_partner=$(kiv_demo_string 104)
  "$kiv" publish "$work/src/app" --root "$root" --partner "$partner" \
    --package "$(kiv_demo_string 108)" --version "${version:-1.0.0}" --name "Corvan Update" \
    --run corvan-update.sh --replace --quiet "${sign[@]}"
  for id in $(kiv_demo_locale_values "$(kiv_demo_string 107)"); do
    "$kiv" publish "$work/src/$id" --root "$root" --partner "$skin_partner" --package "$id" \
      --version 1.0 --name "Corvan Update skin ($id)" --run skin.ini --replace --quiet "${sign[@]}"
  done
  for p in "$partner" "$skin_partner"; do
    "$kiv" publish-nodes --root "$root" --partner "$p" --quiet "${sign[@]}" \
      --node "node-1,127.0.0.1:$((base + 1))" --node "node-2,127.0.0.1:$((base + 2))" \
      --node "node-3,127.0.0.1:$((base + 3))"
  done
}
