# Shared by the fault-matrix scripts of the sick nodes and the proxy, after cdn_test.sh:
# one line per case (PASS NAME, FAIL NAME: WHY, SKIP NAME: WHY), small nginx instances of a
# test's own, bounded waits, and the exit status (1 when a case failed, 77 when every case was
# skipped, else 0).

# Case names begin with faults_prefix ("nodes/", "proxy/"), the family of the test.
faults_prefix=${faults_prefix:-}
faults_passed=0
faults_failed=0
faults_skipped=0
faults_nginx_dirs=()
faults_pids=()

# A failure outside any case (the setup) ends the test.
fail() { echo "FAIL setup: $*"; exit 1; }

# faults_begin: stops this test's own servers on exit, before the local CDN and the scratch
# folder go.
faults_begin() {
  trap 'faults_cleanup; kiv_cdn_test_end' EXIT
}

faults_cleanup() {
  local dir pid
  for pid in "${faults_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for dir in "${faults_nginx_dirs[@]}"; do faults_nginx_down "$dir"; done
}

# case_result NAME WHY: PASS when WHY is empty, else FAIL with it. Standard error gets the
# seconds since the previous case.
faults_last_case=$SECONDS
case_result() {
  echo "$faults_prefix$1 took $((SECONDS - faults_last_case)) s" >&2
  faults_last_case=$SECONDS
  if [ -z "$2" ]; then
    echo "PASS $faults_prefix$1"
    faults_passed=$((faults_passed + 1))
  else
    echo "FAIL $faults_prefix$1: $2"
    faults_failed=$((faults_failed + 1))
  fi
}

case_skip() {
  echo "SKIP $faults_prefix$1: $2"
  faults_skipped=$((faults_skipped + 1))
}

faults_end() {
  [ "$faults_failed" = 0 ] || exit 1
  [ "$faults_passed" = 0 ] && [ "$faults_skipped" -gt 0 ] && exit 77
  exit 0
}

# same_tree SRC DEST: every file below SRC is in DEST with the same bytes; prints the first that
# is not.
same_tree() {
  (cd "$1" && find . -type f) | while read -r f; do
    cmp -s "$1/$f" "$2/$f" || { echo "$f"; return 1; }
  done
}

# faults_second_ports BASE FIRST: a run of seven free ports from the band at FIRST that does not
# overlap BASE..BASE+6.
faults_second_ports() {
  local candidate
  for _ in $(seq 20); do
    candidate=$(kiv_free_port_base "$2") || return 1
    if [ $((candidate - $1)) -ge 7 ] || [ $(($1 - candidate)) -ge 7 ]; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

# faults_nginx_up DIR SERVERS: an nginx of its own with its state in DIR and the given server
# blocks (the log format "node" writes the Range header). Waits (bounded) until every port it
# listens on answers.
faults_nginx_up() {
  local dir=$1 servers=$2 nginx user_line="" port
  nginx=$(command -v nginx || echo /usr/sbin/nginx)
  [ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
  mkdir -p "$dir/tmp"
  cat >"$dir/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid "$dir/nginx.pid";
error_log "$dir/error.log" warn;
events { worker_connections 256; }
http {
  default_type application/octet-stream;
  access_log off;
  log_format node '\$remote_addr [\$time_local] "\$request" \$status \$body_bytes_sent range="\$http_range"';
  client_body_temp_path "$dir/tmp/body";
  proxy_temp_path "$dir/tmp/proxy";
  fastcgi_temp_path "$dir/tmp/fastcgi";
  uwsgi_temp_path "$dir/tmp/uwsgi";
  scgi_temp_path "$dir/tmp/scgi";
  $servers
}
CONF
  "$nginx" -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" || return 1
  faults_nginx_dirs+=("$dir")
  for port in $(grep -o 'listen 127\.0\.0\.[0-9]*:[0-9]*' "$dir/nginx.conf" | sed 's/listen //'); do
    timeout 10 bash -c "until (exec 3<>/dev/tcp/${port%:*}/${port#*:}) 2>/dev/null; do sleep 0.1; done" ||
      return 1
  done
}

faults_nginx_down() {
  local pid
  [ -f "$1/nginx.pid" ] || return 0
  pid=$(cat "$1/nginx.pid" 2>/dev/null) || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  rm -f "$1/nginx.pid"
}

# faults_wait_line FILE: prints FILE's first line once it is there (10 s at most).
faults_wait_line() {
  for _ in $(seq 100); do
    if [ -s "$1" ]; then
      head -n 1 "$1"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# faults_wait_grep PATTERN FILE PID: waits until FILE holds PATTERN (60 s at most, and only while
# PID runs).
faults_wait_grep() {
  for _ in $(seq 600); do
    grep -q "$1" "$2" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || { grep -q "$1" "$2" 2>/dev/null; return; }
    sleep 0.1
  done
  return 1
}
