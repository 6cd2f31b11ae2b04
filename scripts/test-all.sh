#!/usr/bin/env bash
# Installs what the build needs, checks the rules of the source tree (scripts/check-rules.sh),
# then builds and runs every test suite: amd64, i386, asan, and
# the Windows leg (mingw-w64 under Wine, scripts/test-windows.sh).
# Fails when any suite fails.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/check-rules.sh
jobs=${BROX_JOBS:-$(nproc)}
for preset in ${BROX_PRESETS:-amd64 i386 asan}; do
  echo "=== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
./scripts/fuzz-smoke.sh
./scripts/test-memcheck.sh
[ -n "${BROX_SKIP_WINDOWS:-}" ] || ./scripts/test-windows.sh
echo "all suites passed"
