#!/usr/bin/env bash
# Web figures, each beside its floor measured in the same run; a benchmark, not a test.
#   (a) host call p50 (`check_ffmpeg` from the page's world) against a bare QWebChannel round
#       trip in the same page: a bench-only object registered on the bridge's own channel, not
#       a second channel (bridge_bench; its standard error also splits each run's host call
#       into the host object's share and the page script's);
#   (b) host call p95 against its own p50;
#   (b') not a target: the bare trip made from the page's world, through an event each way
#       between the worlds, against the bare trip: what the isolated world costs any call;
#   (c) process start to the home page loaded: the launcher's "[LAUNCHER] page loaded:" line
#       against a bare QWebEngineView on the same URL (bare_view) and its "[BARE]" line;
#   (d) idle memory on the home page: PSS summed over the process tree (QtWebEngineProcess
#       children included), against the bare view.
# Medians: RUNS runs of SAMPLES calls each, STARTS starts of each program (in turn).
# Prints one markdown table row per figure.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
RUNS=${RUNS:-5}
SAMPLES=${SAMPLES:-200}
STARTS=${STARTS:-9} # single starts swing between 0.88 and 1.22 s here: nine steady the medians
IDLE_S=${IDLE_S:-10}   # the first page's splash ends after about 7 s
SITE_PORT=8470         # the launcher's built-in site address (development build)

# The launcher's site port is built in. As root the whole run gets a network namespace of
# its own, where that port is free whatever else runs on the machine; otherwise the port
# must be free here.
if [ -z "${V5_BENCH_NETNS:-}" ] && [ "$(id -u)" = 0 ] && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
  exec env V5_BENCH_NETNS=1 unshare -n bash "$0" "$@"
fi
if [ -n "${V5_BENCH_NETNS:-}" ]; then ip link set lo up; fi

cmake -S . -B "$BUILD_DIR" -DV5_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" --target vorlan5-launcher vorlan5-devsite bare_view bridge_bench -j2 >/dev/null
BUILD_PATH="$(cd "$BUILD_DIR" && pwd)"

export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update"

WAIT_FOR_NAME=bench/web
. scripts/lib/processes.sh
work="$(mktemp -d)"
cleanup() {
  stop_started
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 5 -noreset -screen 0 1920x1080x24 -dpi 96 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  display_known() { [ -s "$work/display" ]; }
  wait_for 20 "Xvfb" display_known
  export DISPLAY=":$(head -n1 "$work/display")"
fi

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$SITE_PORT") 2>/dev/null; }
if ! port_free; then
  echo "bench/web: 127.0.0.1:$SITE_PORT is in use; the launcher's site address is built in (run as root for a private loopback)" >&2
  exit 1
fi
"$BUILD_PATH/bin/vorlan5-devsite" --port "$SITE_PORT" >"$work/devsite.log" 2>&1 &
devsite=$!
pids+=($devsite)
site_up() { ! port_free || ! kill -0 "$devsite" 2>/dev/null; }
wait_for 10 "the development site" site_up
kill -0 "$devsite" 2>/dev/null || { echo "bench/web: the development site did not start" >&2; cat "$work/devsite.log" >&2; exit 1; }
SITE="http://127.0.0.1:$SITE_PORT"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
row() { # figure measured floor unit target
  awk -v f="$1" -v m="$2" -v fl="$3" -v u="$4" -v t="$5" \
    'BEGIN { printf "| %s | %.3f %s | %.3f %s | %.2f x | %s |\n", f, m, u, fl, u, m / fl, t }'
}

# ---- (a), (b): host call latency ---------------------------------------------------------
mkdir -p "$work/home-bridge/Documents"
# Measured once the first page's splash is over (9 s after the load).
HOME="$work/home-bridge" "$BUILD_PATH/bench/bridge_bench" "$SITE" "$SAMPLES" "$RUNS" 9000 \
  >"$work/bridge.out" 2>"$work/bridge.err" || { cat "$work/bridge.err" >&2; exit 1; }
grep '^run:' "$work/bridge.err" >&2 || true
bare_p50=$(awk '$1 == "bare_p50_ms" { print $2 }' "$work/bridge.out")
host_p50=$(awk '$1 == "bridge_p50_ms" { print $2 }' "$work/bridge.out")
host_p95=$(awk '$1 == "bridge_p95_ms" { print $2 }' "$work/bridge.out")
relayed_p50=$(awk '$1 == "relayed_bare_p50_ms" { print $2 }' "$work/bridge.out")

# ---- (c), (d): start to home page loaded, idle memory ------------------------------------
# The given process and every process below it (from /proc: no procps needed).
tree() {
  local root=$1 f line p
  local -a fields
  local -A kids=()
  for f in /proc/[0-9]*/stat; do
    { read -r line <"$f"; } 2>/dev/null || continue
    # After the command name, which may hold blanks: state, then the parent's id.
    read -r -a fields <<<"${line##*) }"
    kids[${fields[1]}]+=" ${line%% *}"
  done
  local todo=("$root")
  while [ ${#todo[@]} -gt 0 ]; do
    p=${todo[0]}
    todo=("${todo[@]:1}")
    echo "$p"
    # shellcheck disable=SC2206
    todo+=(${kids[$p]:-})
  done
}
pss_kb() {
  local sum=0 p v
  for p in $(tree "$1"); do
    v=$(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null || true)
    sum=$((sum + ${v:-0}))
  done
  echo "$sum"
}
stamp() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }

# start <name> <tag> <program> [args]: one start; appends "seconds" and "kB" to $work/<name>.
start() {
  local name=$1 tag=$2
  shift 2
  local log="$work/$name.log" runtime
  runtime="$(mktemp -d "$work/runtime.XXXX")"
  chmod 700 "$runtime"
  : >"$log"
  local t0=$EPOCHREALTIME
  HOME="$work/home-$name" XDG_RUNTIME_DIR="$runtime" "$@" > >(stamp >"$log") 2>"$work/$name.err" &
  local pid=$!
  loaded() { grep -q "^[0-9.]* \\[$tag\\] page loaded: http" "$log" || ! kill -0 "$pid" 2>/dev/null; }
  wait_for 90 "$name's home page" loaded
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "bench/web: $name ended early" >&2
    cat "$log" "$work/$name.err" >&2
    exit 1
  fi
  local t1
  t1=$(grep -m1 "^[0-9.]* \\[$tag\\] page loaded: http" "$log" | cut -d' ' -f1)
  sleep "$IDLE_S"
  local kb
  kb=$(pss_kb "$pid")
  local all
  all=$(tree "$pid")
  # shellcheck disable=SC2086
  kill $all 2>/dev/null || true
  timeout 10 tail --pid="$pid" -f /dev/null 2>/dev/null || kill -9 "$pid" 2>/dev/null || true
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }') $kb" >>"$work/$name.figures"
}

mkdir -p "$work/home-launcher/Documents" "$work/home-bare/Documents"
# One start each first, not counted: both profiles exist on disk from then on.
start launcher LAUNCHER "$BUILD_PATH/bin/vorlan5-launcher"
start bare BARE "$BUILD_PATH/bench/bare_view" "$SITE"
: >"$work/launcher.figures"
: >"$work/bare.figures"
for _ in $(seq "$STARTS"); do
  start launcher LAUNCHER "$BUILD_PATH/bin/vorlan5-launcher"
  start bare BARE "$BUILD_PATH/bench/bare_view" "$SITE"
done
paste "$work/launcher.figures" "$work/bare.figures" | sed 's/^/start: launcher s kB | bare s kB: /' >&2
l_start=$(cut -d' ' -f1 "$work/launcher.figures" | median)
b_start=$(cut -d' ' -f1 "$work/bare.figures" | median)
l_mem=$(cut -d' ' -f2 "$work/launcher.figures" | median)
b_mem=$(cut -d' ' -f2 "$work/bare.figures" | median)

row "host call p50 (check_ffmpeg) vs bare QWebChannel round trip" "$host_p50" "$bare_p50" ms "<= 1.20 x"
row "host call p95 vs its own p50" "$host_p95" "$host_p50" ms "<= 3.00 x"
row "bare trip made from the page's world vs bare QWebChannel round trip" "$relayed_p50" "$bare_p50" ms \
  "no target: what the two worlds add"
row "start to home page loaded vs bare QWebEngineView" "$l_start" "$b_start" s "<= 1.05 x"
row "idle memory, process tree PSS, vs bare QWebEngineView" "$(awk -v k="$l_mem" 'BEGIN { print k / 1024 }')" \
  "$(awk -v k="$b_mem" 'BEGIN { print k / 1024 }')" MiB "<= 1.10 x"
