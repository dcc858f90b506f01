#!/usr/bin/env bash
# Builds tarvo optimised into build/release and runs it; arguments go to tarvo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh" build/release -DCMAKE_BUILD_TYPE=Release -DTARVO_TESTS=OFF -DTARVO_BENCH=OFF
cmake --build "$root/build/release" --target tarvo >&2
exec "$root/build/release/tarvo" "$@"
