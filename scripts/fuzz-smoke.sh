#!/usr/bin/env bash
# Builds the fuzz preset (clang 14, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs every fuzz target for a chosen time on its corpus: the archive fuzz/corpus/<name>.tar.xz
# as the build unpacks it into build/fuzz/fuzz/corpus/<name>/, seeds/ (the committed seeds and
# the regression inputs) and grown/ (what long runs grew) and, for the readers, the conformance
# suites of testing/data (unpacked into build/fuzz/testing/data). Fails on the first
# finding: a failed oracle check, a sanitizer report, a leak, a timeout or running out of
# memory; the input is kept as build/fuzz/runs/<name>/<kind>-<hash>, replayable with
#   build/fuzz/fuzz/<name>_fuzzer <file>      (or any build's <name>_fuzzer_replay <file>)
#
#   scripts/fuzz-smoke.sh            # CI: 30 s per target, two targets at a time
#   scripts/fuzz-smoke.sh 1800       # a long run: 30 minutes per target
#   BROX_FUZZ_PARALLEL=6 scripts/fuzz-smoke.sh 1800 json_reader yaml_reader
#
# Arguments: seconds per target (default 30), then target names (default: all). Environment:
# BROX_FUZZ_PARALLEL targets at a time (default 2, one core each), BROX_JOBS build jobs.
# New units go to build/fuzz/runs/<name>/units; scripts/fuzz-corpus.sh merges them into the
# target's archive. Each run ends with libFuzzer's statistics; the last "cov:" line of
# build/fuzz/runs/<name>/log is the coverage reached.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
all_targets=(json_reader message_pack_reader yaml_reader route format endpoint_call scenario_file
  plugin_endpoint)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
parallel=${BROX_FUZZ_PARALLEL:-2}
jobs=${BROX_JOBS:-$(nproc)}

cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j "$jobs" --target brox_fuzz_corpora brox_test_data \
  $(for t in "${targets[@]}"; do echo "${t}_fuzzer"; done)
corpora=build/fuzz/fuzz/corpus
suites=build/fuzz/testing/data

# Per target: the longest input, the dictionary and the extra seed folders.
options() {
  case "$1" in
    json_reader) echo "-max_len=8192 -dict=fuzz/dict/json.dict $suites/json-test-suite/test_parsing" ;;
    yaml_reader) echo "-max_len=8192 -dict=fuzz/dict/yaml.dict $suites/yaml-test-suite/data" ;;
    message_pack_reader) echo "-max_len=4096 -dict=fuzz/dict/message_pack.dict" ;;
    route) echo "-max_len=300" ;;
    format) echo "-max_len=4096" ;;
    endpoint_call) echo "-max_len=4096 -dict=fuzz/dict/json.dict" ;;
    scenario_file) echo "-max_len=8192 -dict=fuzz/dict/scenario.dict" ;;
    plugin_endpoint) echo "-max_len=4096 -dict=fuzz/dict/json.dict" ;;
    *) echo "unknown fuzz target $1" >&2; exit 2 ;;
  esac
}

run_one() {
  local name=$1 dir=build/fuzz/runs/$1
  rm -rf "$dir"
  mkdir -p "$dir/units"
  local seeds=("$corpora/$name/seeds" "$corpora/$name/grown")
  local extra
  read -r -a extra <<<"$(options "$name")"
  local flags=() folders=()
  for word in "${extra[@]}"; do
    case "$word" in -*) flags+=("$word") ;; *) folders+=("$word") ;; esac
  done
  if build/fuzz/fuzz/"$name"_fuzzer "${flags[@]}" -max_total_time="$seconds" -timeout=25 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/" \
      "$dir/units" "${seeds[@]}" "${folders[@]}" >"$dir/log" 2>&1; then
    echo "fuzz $name: clean, $(grep -E '^#[0-9]+' "$dir/log" | tail -n 1 | sed -E 's/^#([0-9]+).*cov: ([0-9]+) ft: ([0-9]+).*/\1 runs, cov \2, ft \3/')"
  else
    echo "fuzz $name: FINDING (log: $dir/log)"
    grep -E "check failed|ERROR:|runtime error|SUMMARY|Test unit written" "$dir/log" | head -n 20
    return 1
  fi
}

status=0
pids=()
names=()
for name in "${targets[@]}"; do
  run_one "$name" &
  pids+=($!)
  names+=("$name")
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
[ $status -eq 0 ] && echo "fuzz: every target clean after ${seconds} s each"
exit $status
