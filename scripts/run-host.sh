#!/usr/bin/env bash
# The main job on a fresh clone: installs what the build needs, builds the host simulator and
# the plugin (amd64), and plays the built-in scenario. Arguments are passed to `gux-host run`
# (a scenario file, --realtime, --json, ...).
#
#   ./scripts/run-host.sh                          # the built-in scenario
#   ./scripts/run-host.sh --realtime               # the same at wall speed
#   ./scripts/run-host.sh scenarios/cancel.yaml
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh >&2
cmake --preset amd64 >/dev/null
cmake --build --preset amd64 -j "${BROX_JOBS:-$(nproc)}" --target gux_host ovq_be_gux_shutdown >&2
exec build/amd64/bin/gux-host run "$@"
