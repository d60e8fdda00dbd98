#!/usr/bin/env bash
# Every symbol of the program's own code that the WebKitGTK layer leaves
# undefined must be one the program exports: otherwise opening the layer
# fails on the first start with a display, not here.
#
#   cmake/check_layer_symbols.sh <program> <layer module>
set -euo pipefail
program=$1
layer=$2
missing=$(comm -23 <(nm -D --undefined-only "$layer" | awk '{print $NF}' | grep '6elvast' | sort -u) \
                   <(nm -D --defined-only "$program" | awk '{print $NF}' | sort -u))
if [[ -n $missing ]]; then
  echo "$(basename "$program") does not export what $(basename "$layer") needs:" >&2
  c++filt <<<"$missing" >&2
  exit 1
fi
