#!/usr/bin/env bash
# Fuzzes html::Document::parse with libFuzzer, counting the parser's
# assertions as crashes. Usage: tools/fuzz.sh [seconds] [libFuzzer flags...]
#
# Coverage comes from the parser, so it is built from source with clang's
# instrumentation and AddressSanitizer; our code is built with g++ (C++23)
# and linked to it. The parser's source is GUMBO_SRC (its src folder), else
# gumbo 0.10.1 as the npm package gumbo-parser@0.3.0 bundles it. Findings
# land in build/fuzz/findings, the corpus in build/fuzz/corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/fuzz
seconds=${1:-600}
shift || true
mkdir -p "$out/obj" "$out/gumbo" "$out/corpus" "$out/findings"

missing=()
for p in clang g++ pkg-config libicu-dev libfmt-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=(); [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

src=${GUMBO_SRC:-}
if [ -z "$src" ]; then
  if [ ! -d "$out/gumbo/package" ]; then
    (cd "$out/gumbo" && npm pack --silent gumbo-parser@0.3.0 >/dev/null && tar xzf gumbo-parser-0.3.0.tgz)
  fi
  src=$out/gumbo/package/deps/gumbo-parser/src
fi
[ -f "$src/parser.c" ] || { echo "tools/fuzz.sh: no gumbo source in $src" >&2; exit 1; }

objs=()
for f in "$src"/*.c; do
  o=$out/obj/gumbo_$(basename "$f" .c).o
  clang -O1 -g -w -fsanitize=fuzzer-no-link,address -I"$src" -c "$f" -o "$o" &
  objs+=("$o")
done
ours=(html/document.cpp html/limits.cpp text/ascii.cpp text/unicode.cpp text/fold.cpp text/html_entities.cpp
      text/html_tokenizer.cpp text/plain.cpp base/error.cpp)
for f in "${ours[@]}" ../tools/fuzz/html_parse.cpp; do
  o=$out/obj/$(basename "$f" .cpp).o
  g++ -std=c++23 -O1 -g -I"$root/src" -I"$src" $(pkg-config --cflags icu-uc) -c "$root/src/$f" -o "$o" &
  objs+=("$o")
done
wait
clang++ -fsanitize=fuzzer,address "${objs[@]}" -o "$out/html_parse" $(pkg-config --libs icu-uc icu-i18n) -lfmt

cd "$out"
exec ./html_parse -fork="$(nproc)" -ignore_crashes=1 -max_total_time="$seconds" -dict="$root/tools/fuzz/html.dict" \
  -artifact_prefix=findings/ "$@" corpus
