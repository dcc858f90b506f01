#!/usr/bin/env bash
# Builds the benchmarks optimised into build/bench and runs the one named.
# Usage: tools/bench.sh <benchmark target> [benchmark args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh" build/bench -DCMAKE_BUILD_TYPE=Release -DTARVO_TESTS=OFF -DTARVO_BENCH=ON
target=$1; shift
cmake --build "$root/build/bench" --target "$target" >&2
exec "$root/build/bench/bench/$target" "$@"
