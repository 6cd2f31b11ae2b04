#!/usr/bin/env bash
# The README shows what `gux-host run` prints: an excerpt and, folded, the whole timeline. This
# test plays the built-in scenario and fails when either no longer matches, printing the
# difference, so that the README stays true. The figures of the memory line are not compared:
# they follow the build (the source paths compiled into gux-host and the plugin move the peak by
# a few bytes from one checkout to another).
# Usage: readme_timeline_test.sh GUX_HOST PLUGIN README
set -euo pipefail
gux_host=$1 plugin=$2 readme=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The memory line with its figures as N.
figures() { sed -E '/^ *[0-9.]+  memory /s/[0-9]+/N/g' "$@"; }

"$gux_host" run --plugin "$plugin" | figures >"$work/run.txt"

# The whole timeline: the code block after the summary line "The whole timeline".
awk '/^<details><summary>The whole timeline/ { found = 1; next }
     found && /^```/ { if (inside) exit; inside = 1; next }
     inside { print }' "$readme" | figures >"$work/whole.txt"
if [ ! -s "$work/whole.txt" ]; then
    echo "readme-timeline: no whole timeline found in $readme"
    exit 1
fi
status=0
if ! diff -u "$work/whole.txt" "$work/run.txt" >"$work/whole.diff"; then
    echo "readme-timeline: the README's whole timeline differs from gux-host run (- README, + now):"
    cat "$work/whole.diff"
    status=1
fi

# The excerpt: the code block after "The built-in scenario as printed"; each of its lines is a
# line of the run.
awk '/^The built-in scenario as printed/ { found = 1; next }
     found && /^```/ { if (inside) exit; inside = 1; next }
     inside { print }' "$readme" | figures >"$work/excerpt.txt"
if [ ! -s "$work/excerpt.txt" ]; then
    echo "readme-timeline: no excerpt found in $readme"
    exit 1
fi
while IFS= read -r line; do
    if ! grep -Fxq -- "$line" "$work/run.txt"; then
        echo "readme-timeline: the README's excerpt shows a line that gux-host run does not print:"
        echo "  $line"
        status=1
    fi
done <"$work/excerpt.txt"
[ "$status" -ne 0 ] || echo "readme-timeline: the README shows what gux-host run prints"
exit "$status"
