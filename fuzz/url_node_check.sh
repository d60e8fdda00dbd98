#!/usr/bin/env bash
# The URL parser against Node's URL object, over the url harness's seeds, the
# corpus a fuzz search grew and mutations of both.
#   fuzz/url_node_check.sh <fuzz build folder> [count]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?the fuzz build folder}"
mkdir -p "$build/corpus/url"
exec "$build/url_node_check" "$here/../app/src/core/testdata/url_node.js" "${2:-${URL_CASES:-20000}}" "$here/corpus/url" "$build/corpus/url"
