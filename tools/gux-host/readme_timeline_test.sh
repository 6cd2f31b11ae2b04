#!/usr/bin/env bash
# The README shows what `gux-host run` prints for the built-in scenario: an excerpt and, folded,
# the whole timeline. The built-in scenario's golden timeline (builtin.timeline, checked against
# a run by the test golden_builtin) is what it prints; this test fails when the README no longer
# shows the golden timeline, printing the difference. The figures of the memory line are not
# compared, as in golden timelines: they follow the build.
# After a change of the timeline: gux-host run --golden tools/gux-host/builtin.timeline
# --update-golden, then copy the file into the README.
# Usage: readme_timeline_test.sh GOLDEN README
set -euo pipefail
golden=$1 readme=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The memory line with its figures as N.
figures() { sed -E '/^ *[0-9.]+  memory /s/[0-9]+/N/g' "$@"; }

figures "$golden" >"$work/golden.txt"

# The whole timeline: the code block after the summary line "The whole timeline".
awk '/^<details><summary>The whole timeline/ { found = 1; next }
     found && /^```/ { if (inside) exit; inside = 1; next }
     inside { print }' "$readme" | figures >"$work/whole.txt"
if [ ! -s "$work/whole.txt" ]; then
    echo "readme-timeline: no whole timeline found in $readme"
    exit 1
fi
status=0
if ! diff -u "$work/whole.txt" "$work/golden.txt" >"$work/whole.diff"; then
    echo "readme-timeline: the README's whole timeline differs from $golden (- README, + golden):"
    cat "$work/whole.diff"
    status=1
fi

# The excerpt: the code block after "The built-in scenario as printed"; each of its lines is a
# line of the golden timeline.
awk '/^The built-in scenario as printed/ { found = 1; next }
     found && /^```/ { if (inside) exit; inside = 1; next }
     inside { print }' "$readme" | figures >"$work/excerpt.txt"
if [ ! -s "$work/excerpt.txt" ]; then
    echo "readme-timeline: no excerpt found in $readme"
    exit 1
fi
while IFS= read -r line; do
    if ! grep -Fxq -- "$line" "$work/golden.txt"; then
        echo "readme-timeline: the README's excerpt shows a line that the golden timeline does not hold:"
        echo "  $line"
        status=1
    fi
done <"$work/excerpt.txt"
[ "$status" -ne 0 ] || echo "readme-timeline: the README shows the golden timeline $golden"
exit "$status"
