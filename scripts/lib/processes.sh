# Sourced by scripts that start background programs: `pids` collects what they started,
# `stop_started` ends it all (politely, then for good after 10 s), and `wait_for` polls a
# check. Set WAIT_FOR_NAME to the script's name for wait_for's message.
pids=()

stop_started() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do timeout 10 tail --pid="$pid" -f /dev/null 2>/dev/null || kill -9 "$pid" 2>/dev/null || true; done
}

# wait_for SECONDS WHAT CHECK...: runs CHECK every 0.05 s for at most SECONDS; fails with
# WHAT when time runs out.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  for _ in $(seq $((seconds * 20))); do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  echo "${WAIT_FOR_NAME:-$0}: gave up after ${seconds}s waiting for $what" >&2
  return 1
}
