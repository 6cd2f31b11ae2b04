#!/usr/bin/env bash
# The OpenAPI document of the plugin's API passes openapi-spec-validator (skipped when the
# validator is not installed). Usage: openapi_test.sh GUX_HOST PLUGIN
set -euo pipefail
if ! command -v openapi-spec-validator > /dev/null; then
  echo "skipped: openapi-spec-validator is not installed"
  exit 77
fi
document=$(mktemp --suffix=.json)
trap 'rm -f "$document"' EXIT
"$1" describe --format openapi --plugin "$2" > "$document"
openapi-spec-validator "$document"
