#!/usr/bin/env bash
# Checks the rules the README states for the source tree, and fails when one is broken:
#   1. layers: a file includes nothing from a folder later in the list of subsystems of the
#      top-level CMakeLists.txt (its own folder and earlier ones only). Folders on one line of
#      that list are siblings, one layer: product code of one never includes the other. Tests
#      may include the shared test support of testing/ and a sibling's headers;
#   2. formatting: clang-format (the repository's .clang-format) would change no C/C++ file;
#   3. words: code, comments, tests, docs and file names speak of this system only, never of a
#      document that describes it.
# Usage: scripts/check-rules.sh [repository root]. Reads the files git tracks.
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2
status=0
fail() {
    echo "check-rules: $*"
    status=1
}

# ---- 1. layers --------------------------------------------------------------------------------
# layers[i]: a folder of the list; rank[i]: its line among the list's lines (siblings share one).
layers=()
rank=()
line_number=0
while IFS= read -r line; do
    line=${line#*set(BROX_SUBSYSTEMS}
    line=${line%%)*}
    read -r -a folders <<<"$line"
    [ "${#folders[@]}" -gt 0 ] || continue
    for folder in "${folders[@]}"; do
        layers+=("$folder")
        rank+=("$line_number")
    done
    line_number=$((line_number + 1))
done < <(sed -n '/^set(BROX_SUBSYSTEMS/,/)/p' CMakeLists.txt)
if [ "${#layers[@]}" -lt 5 ]; then
    fail "could not read the list of subsystems from CMakeLists.txt"
fi
# The folder of a path: the index of the longest folder of the list it lies in, or -1.
layer_of() {
    local path=$1 best=-1 length=0 i
    for i in "${!layers[@]}"; do
        case "$path" in
            "${layers[$i]}"/*)
                if [ "${#layers[$i]}" -gt "$length" ]; then
                    best=$i
                    length=${#layers[$i]}
                fi
                ;;
        esac
    done
    echo "$best"
}
declare -A layer_cache
while IFS= read -r file; do
    dir=${file%/*}
    if [ -z "${layer_cache[$dir]+set}" ]; then
        layer_cache[$dir]=$(layer_of "$file")
    fi
    own=${layer_cache[$dir]}
    [ "$own" -ge 0 ] || continue
    case "$file" in
        *_test.cpp | *_test.c | *test_support*.h) is_test=1 ;;
        *) is_test=0 ;;
    esac
    while IFS= read -r included; do
        idir=${included%/*}
        if [ -z "${layer_cache[$idir]+set}" ]; then
            layer_cache[$idir]=$(layer_of "$included")
        fi
        target=${layer_cache[$idir]}
        [ "$target" -ge 0 ] || continue
        if [ "$is_test" = 1 ] && [ "${layers[$target]}" = testing ]; then
            continue
        fi
        if [ "${rank[$target]}" -gt "${rank[$own]}" ]; then
            fail "$file includes $included: ${layers[$target]} comes after ${layers[$own]}"
        elif [ "$target" -ne "$own" ] && [ "${rank[$target]}" -eq "${rank[$own]}" ] &&
            [ "$is_test" = 0 ]; then
            fail "$file includes $included: ${layers[$target]} and ${layers[$own]} are siblings"
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\/[^"]*\)".*/\1/p' "$file")
done < <(git ls-files '*.h' '*.c' '*.cpp' | grep -v '^testing/data/')

# ---- 2. formatting ----------------------------------------------------------------------------
if command -v clang-format >/dev/null 2>&1; then
    while IFS= read -r file; do
        if ! clang-format --dry-run -Werror "$file" >/dev/null 2>&1; then
            fail "clang-format would change $file"
        fi
    done < <(git ls-files '*.h' '*.c' '*.cpp' | grep -v '^testing/data/')
else
    fail "clang-format is not installed (scripts/setup.sh installs it)"
fi

# ---- 3. words ---------------------------------------------------------------------------------
# (Each pattern's first letter in brackets, so that this file does not match itself.)
words='[s]pecification|\b[s]pecs?\b|\b[P]art [0-9]+\.[0-9]+|\b[P]arts [0-9]+\.[0-9]+'
# Names of outside tools that hold such a word are not the project's words.
tools='openapi-[s]pec-validator'
while IFS= read -r hit; do
    stripped=$(printf '%s\n' "$hit" | sed -E "s/$tools//g")
    if grep -q -i -E "$words" <<<"$stripped"; then
        fail "a word the project keeps out: $hit"
    fi
done < <(git grep -n -I -i -E "$words" -- . ':!testing/data' ':!*.json' ':!*.yaml' ':!*.yml' \
    ':!*.msgpack' 2>/dev/null)
while IFS= read -r hit; do
    fail "a word the project keeps out: $hit"
done < <(git grep -n -I -E '[S]pec([A-Z_]|\b)' -- '*.h' '*.c' '*.cpp' 2>/dev/null)
while IFS= read -r name; do
    fail "a file name the project keeps out: $name"
done < <(git ls-files | grep -v '^testing/data/' | grep -i -E '[s]pec|[p]art[-_ ]?[0-9]')

if [ "$status" -eq 0 ]; then
    echo "check-rules: layers, formatting and words as the README states"
fi
exit "$status"
