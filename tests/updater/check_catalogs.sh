#!/usr/bin/env bash
# Checks each message catalog with msgfmt: it compiles with --check, and --statistics reports
# only translated messages (no fuzzy, no untranslated). Every catalog holds the same message ids,
# so a message missing from one catalog (which msgfmt cannot see) is caught too.
set -euo pipefail
folder=$1
count=0
status=0
reference=""
reference_ids=""
for po in "$folder"/*.po; do
  count=$((count + 1))
  ids=$(LC_ALL=C msgattrib --no-wrap --no-obsolete "$po" | grep '^msgid ' | grep -v '^msgid ""$' | LC_ALL=C sort)
  if [ -z "$reference" ]; then
    reference=$po
    reference_ids=$ids
  elif [ "$ids" != "$reference_ids" ]; then
    echo "$po: message ids differ from $reference:"
    diff <(echo "$reference_ids") <(echo "$ids") || true
    status=1
  fi
  stats=$(LC_ALL=C msgfmt --check --statistics -o /dev/null "$po" 2>&1) || { echo "$po: $stats"; status=1; continue; }
  if grep -qE 'untranslated|fuzzy' <<<"$stats"; then
    echo "$po: $stats"
    status=1
  fi
done
if [ "$count" -ne 23 ]; then
  echo "expected 23 catalogs in $folder, found $count"
  status=1
fi
exit $status
