#!/usr/bin/env bash
# The OpenAPI document of the plugin's API passes the Python OpenAPI validator (skipped when the
# validator is not installed). Usage: openapi_test.sh GUX_HOST PLUGIN
set -euo pipefail
validator=openapi-spec-validator  # the outside tool's own command name
if ! command -v "$validator" > /dev/null; then
  echo "skipped: $validator is not installed"
  exit 77
fi
document=$(mktemp --suffix=.json)
trap 'rm -f "$document"' EXIT
"$1" describe --format openapi --plugin "$2" > "$document"
"$validator" "$document"
