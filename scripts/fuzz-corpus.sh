#!/usr/bin/env bash
# Rebuilds the corpus archive of fuzz targets, fuzz/corpus/<name>.tar.xz. An archive holds
# <name>/seeds/ (the chosen seeds and the regression inputs, kept as they are, by name) and
# <name>/grown/ (units that long runs found, merged and minimised against the seeds with
# libFuzzer's -merge=1: a unit stays only when it reaches a feature that the seeds and the
# units before it do not; file names are content hashes).
#
#   scripts/fuzz-corpus.sh json_reader build/fuzz/runs/json_reader/units   # add a run's units
#   scripts/fuzz-corpus.sh --seed own_empty_key.json json_reader            # add a seed
#   scripts/fuzz-corpus.sh json_reader                                      # minimise again
#
# Arguments: options, then one target name, then folders of new units (any number). Options:
# --seed FILE (any number) copies FILE into seeds/ under its own name. Builds the target with the
# fuzz preset first (BROX_JOBS build jobs). The archive is written so that the same content
# gives the same bytes (sorted names, no owners, no times). Prints the counts before and after.
set -euo pipefail
cd "$(dirname "$0")/.."

seeds_to_add=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seed) seeds_to_add+=("$(realpath "$2")"); shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: $0 [--seed FILE]... NAME [UNIT_FOLDER]..." >&2; exit 2; }
name=$1
shift
archive=fuzz/corpus/$name.tar.xz
[ -f "$archive" ] || { echo "no archive $archive" >&2; exit 2; }
units=()
for folder in "$@"; do units+=("$(realpath "$folder")"); done
jobs=${BROX_JOBS:-$(nproc)}

cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j "$jobs" --target "${name}_fuzzer"

work=$(mktemp -d build/fuzz/corpus-work.XXXXXX)
trap 'rm -rf "$work"' EXIT
tar -xJf "$archive" -C "$work"
old="$work/$name"
mkdir -p "$old/seeds" "$old/grown"
echo "$name before: $(ls "$old/seeds" | wc -l) seeds, $(ls "$old/grown" | wc -l) grown"
for seed in "${seeds_to_add[@]}"; do cp "$seed" "$old/seeds/"; done

# The merge keeps every file of its first folder and copies into it what the others add.
merged="$work/merged"
mkdir -p "$merged"
cp "$old/seeds"/. "$merged/" -R
build/fuzz/fuzz/"${name}"_fuzzer -merge=1 -rss_limit_mb=2048 -timeout=25 \
  -merge_control_file="$work/control" "$merged" "$old/grown" "${units[@]}" >"$work/log" 2>&1 ||
  { cat "$work/log"; exit 1; }

new="$work/new/$name"
mkdir -p "$new/seeds" "$new/grown"
cp -R "$old/seeds"/. "$new/seeds/"
comm -13 <(ls "$old/seeds" | sort) <(ls "$merged" | sort) | while IFS= read -r file; do
  cp "$merged/$file" "$new/grown/"
done
tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime=@0 \
  --mode='a+rX,u+w,go-w' -C "$work/new" -cf - "$name" | xz -9 -T1 -c >"$work/archive"
mv "$work/archive" "$archive"
echo "$name after: $(ls "$new/seeds" | wc -l) seeds, $(ls "$new/grown" | wc -l) grown ($archive)"
