#!/usr/bin/env bash
# gux-host run --realtime as a person sees it on a terminal: the timeline lines stay, and the
# current notification with its countdown is one status line updated in place.
# Usage: realtime_terminal_test.sh GUX_HOST PLUGIN SCENARIO
set -euo pipefail
gux_host=$1 plugin=$2 scenario=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $*"; echo "--- captured:"; cat -v "$work/raw" 2>/dev/null || true; exit 1; }

# A pseudo-terminal through script(1); the raw bytes keep every redraw of the status line.
start=$(date +%s.%N)
script -qfec "$gux_host run $scenario --plugin $plugin --realtime" "$work/raw" > /dev/null
end=$(date +%s.%N)
elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
awk -v e="$elapsed" 'BEGIN { exit !(e >= 3.0) }' || fail "the countdown took ${elapsed} s, not wall time"

# What the terminal shows: each line as left after its carriage returns and erase-line codes.
sed -e 's/\x1b\[K//g' -e 's/.*\r\(.\)/\1/' -e 's/\r$//' "$work/raw" > "$work/screen"
grep -q 'log        Always  gux-shutdown: PlatformMaintenance: Shutdown in 3.000000 seconds' "$work/screen" \
  || fail "the countdown's first line is missing"
grep -q 'Shutting down NOW.' "$work/screen" || fail "the shutdown line is missing"
grep -q 'result     ok:' "$work/screen" || fail "the run did not succeed"
if grep -q 'shutdown notification:' "$work/screen"; then
  fail "a status line was left among the timeline lines"
fi

# The status line was drawn in place, counting down, between two timeline lines. (Each redraw
# on a line of its own, in a file: grep -q at the end of a pipe would stop its writer early,
# which pipefail reports as a failure.)
tr '\r' '\n' < "$work/raw" > "$work/redraws"
redraws=$(grep -c 'shutdown notification: PlatformMaintenance, shutdown in' "$work/redraws" || true)
[ "$redraws" -ge 10 ] || fail "only $redraws redraws of the status line"
for left in 3 2 1; do
  grep -q "shutdown notification: PlatformMaintenance, shutdown in $left s" "$work/redraws" \
    || fail "the status line never showed $left s"
done

# Not a terminal: plain lines, no status line.
"$gux_host" run "$scenario" --plugin "$plugin" --realtime > "$work/plain"
if grep -q $'\r' "$work/plain"; then fail "carriage returns in plain output"; fi

# tmux, when installed: the screen a person looks at mid-countdown has one status line at the bottom.
if command -v tmux > /dev/null; then
  session="gux-host-test-$$"
  tmux new-session -d -s "$session" -x 200 -y 50 "$gux_host run $scenario --plugin $plugin --realtime; sleep 5"
  sleep 2
  tmux capture-pane -p -t "$session" > "$work/pane"
  tmux kill-session -t "$session" || true
  status_lines=$(grep -c 'shutdown notification:' "$work/pane" || true)
  [ "$status_lines" -eq 1 ] || { cat "$work/pane"; fail "tmux shows $status_lines status lines"; }
  grep -q 'shutdown notification:.*PlatformMaintenance, shutdown in [123] s' "$work/pane" \
    || { cat "$work/pane"; fail "tmux shows no countdown"; }
  echo "tmux: the pane shows one status line mid-countdown"
fi
echo "ok: ${elapsed} s of wall time, ${redraws} redraws of the status line"
