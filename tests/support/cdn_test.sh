# Shared by the end-to-end test scripts that run a local CDN of their own.
#
# kiv_cdn_test_begin LOCAL_CDN NAME BAND
#   Skips the test (status 77) where nginx is not installed. Sets $work to a new scratch folder
#   named after NAME, exports KIV_CDN_STATE below it, and on exit stops the CDN and removes the
#   folder. Sets $base to the first of seven free ports in a row and exports it as
#   KIV_CDN_BASE_PORT; BAND is the test's own range of ports (see kiv_free_port_base).
# fail MESSAGE: says why the test failed and ends it.

fail() { echo "FAIL: $*" >&2; exit 1; }

kiv_cdn_test_begin() {
  kiv_cdn_test_local_cdn=$1
  command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || { echo "nginx is not installed"; exit 77; }
  work=$(mktemp -d "${TMPDIR:-/tmp}/$2-XXXXXX")
  export KIV_CDN_STATE=$work/state
  trap kiv_cdn_test_end EXIT
  base=$(kiv_free_port_base "$3") || fail "no free ports found"
  export KIV_CDN_BASE_PORT=$base
}

kiv_cdn_test_end() {
  "$kiv_cdn_test_local_cdn" down >/dev/null 2>&1 || true
  rm -rf "$work"
}

# kiv_free_port_base FIRST prints the first of seven free ports in a row, drawn from
# FIRST to FIRST+3999. Each test passes a band of its own below the kernel's ephemeral range
# (32768 and up, where the client side of other tests' connections and the test node servers
# take ports), so end-to-end tests that run at the same time cannot pick the same ports.
# Answers 1 when no free run was found.
kiv_free_port_base() {
  local first=$1 candidate p free
  for _ in $(seq 20); do
    candidate=$((first + (RANDOM % 400) * 10))
    free=1
    for p in $(seq "$candidate" $((candidate + 6))); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then free=0; break; fi
    done
    if [ "$free" = 1 ]; then echo "$candidate"; return 0; fi
  done
  return 1
}
