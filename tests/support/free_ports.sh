# Shared by the end-to-end test scripts: where a test's local CDN listens.
#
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
