#!/usr/bin/env bash
# Runs ingest_bench and, on the RSS and Atom files it writes, Debian's
# python3-feedparser; prints both figures and their ratio.
# Usage: bench/ingest/compare_feedparser.sh [path to the ingest_bench binary]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-"$here/../../build/bench/bench/ingest_bench"}
export TARVO_BENCH_DIR=${TARVO_BENCH_DIR:-$(mktemp -d)}
ours=$("$bench" --benchmark_filter='BM_Parse(RSS|Atom)$' --benchmark_format=csv 2>/dev/null)
theirs=$(/usr/bin/python3 "$here/feedparser_bench.py" "$TARVO_BENCH_DIR")
echo "$theirs"
for kind in RSS:rss2.xml Atom:atom.xml; do
  name=${kind%%:*} file=${kind#*:}
  # The bytes_per_second column of the CSV report, found by its header.
  ourRate=$(echo "$ours" | awk -F, -v n="\"BM_Parse$name\"" \
    'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "bytes_per_second") c = i } $1 == n { print $c }')
  theirRate=$(echo "$theirs" | grep "$file" | sed 's/.* \([0-9.]*\) MB\/s/\1/')
  awk -v o="$ourRate" -v t="$theirRate" -v n="$name" \
    'BEGIN { printf "%s: tarvo %.1f MB/s, feedparser %.2f MB/s, ratio %.0fx\n", n, o / 1e6, t, (o / 1e6) / t }'
done
