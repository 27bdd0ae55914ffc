# shellcheck shell=bash
# Shared by the fault-matrix scripts: each case runs in a subshell of its own and ends as one
# line, "PASS <case>", "FAIL <case>: <why>" or "SKIP <case>: <why>". fault_cases_end gives the
# script's exit status: 1 when any case failed, 77 when every case was skipped, else 0.
#
#   fault_case NAME FUNCTION [ARGUMENTS...]   runs FUNCTION in a subshell with set -e; inside it,
#                                             fail WHY ends the case as failed, skip WHY as skipped
#   fault_cases_end                           exits with the script's status
# Needs $work (a scratch folder) before the first case.

fault_passed=0
fault_failed=0
fault_skipped=0

fail() { printf '%s\n' "$*" >"$work/.fault-reason"; exit 1; }
skip() { printf '%s\n' "$*" >"$work/.fault-reason"; exit 77; }

fault_case() {
  local name=$1 status=0 reason
  shift
  rm -f "$work/.fault-reason"
  set +e
  (
    set -eE
    # A command that fails unexpectedly names itself.
    trap '[ -f "$work/.fault-reason" ] || echo "line $LINENO: \"$BASH_COMMAND\" failed" >"$work/.fault-reason"' ERR
    "$@"
  )
  status=$?
  set -e
  reason=$(head -c 2000 "$work/.fault-reason" 2>/dev/null | tr "\n" " " | sed "s/ *$//" || true)
  case $status in
    0) echo "PASS $name"; fault_passed=$((fault_passed + 1)) ;;
    77) echo "SKIP $name: ${reason:-no reason given}"; fault_skipped=$((fault_skipped + 1)) ;;
    *) echo "FAIL $name: ${reason:-exit status $status}"; fault_failed=$((fault_failed + 1)) ;;
  esac
}

fault_cases_end() {
  if [ "$fault_failed" -gt 0 ]; then exit 1; fi
  if [ "$fault_passed" = 0 ] && [ "$fault_skipped" -gt 0 ]; then exit 77; fi
  exit 0
}

# fault_wait_quiet FILE...: waits (at most 5 s) until the files stop growing, so that a server
# has logged the requests of a client that just died.
fault_wait_quiet() {
  local last="" now
  for _ in $(seq 50); do
    now=$(cat "$@" 2>/dev/null | wc -c)
    [ "$now" = "$last" ] && return 0
    last=$now
    sleep 0.1
  done
}

# fault_whole_chunks SRC DEST CHUNK FILE...: the chunks of each FILE (a path below SRC) that hold
# their published bytes in DEST, under the file's name or in its hidden temporary file beside it
# (".NAME.kiv-..."; an update writes there until the package commits), as "path offset" lines; a
# file missing or of another size has none. One pass over each file (perl-base is part of every
# Debian system).
fault_whole_chunks() {
  local src=$1 dest=$2 chunk=$3 f candidate dir base
  shift 3
  for f in "$@"; do
    dir=$(dirname "$f") base=$(basename "$f")
    for candidate in "$dest/$f" "$dest/$dir/.$base".kiv-*; do
      [ -f "$candidate" ] && [ "$(stat -c %s "$candidate")" = "$(stat -c %s "$src/$f")" ] || continue
      perl -e 'my ($name, $a, $b, $size) = @ARGV;
        open(my $x, "<:raw", $a) or die "$a: $!"; open(my $y, "<:raw", $b) or die "$b: $!";
        for (my $offset = 0;; $offset += $size) {
          my $n = read($x, my $p, $size); last unless $n;
          read($y, my $q, $size);
          print "$name $offset\n" if defined $q && $p eq $q;
        }' "$f" "$src/$f" "$candidate" "$chunk"
    done
  done
}

# fault_requested_since PACKAGE_PATH COUNTS LOG...: the ranges asked of the node logs after they
# had COUNTS lines (as fault_log_lines printed), for files below /packages/PACKAGE_PATH/, as
# "path offset" lines.
fault_log_lines() { local l; for l in "$@"; do wc -l <"$l"; done | tr '\n' ' '; }
fault_requested_since() {
  local package=$1 counts=($2) i=0 l
  shift 2
  for l in "$@"; do tail -n +$((counts[i] + 1)) "$l"; i=$((i + 1)); done |
    sed -n 's#.*"GET /packages/'"$package"'/\([^ ]*\) HTTP[^"]*" [0-9]* [0-9]* range="bytes=\([0-9]*\)-.*#\1 \2#p'
}
