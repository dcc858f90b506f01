#!/usr/bin/env bash
# Fuzzes the HTML tree builder (src/html), the tokenizer under it (src/text)
# and the feed parser's walks of its trees (src/feedparse) with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer. Target: tools/fuzz/html_fuzz.cpp.
#
#   tools/fuzz.sh [seconds] [libFuzzer flags...]   fuzz on every core (default 600 s)
#   tools/fuzz.sh repro FILE...                     run the target on findings
#   tools/fuzz.sh minimize FILE [libFuzzer flags...] shrink a crashing input
#
# Built with clang into build/fuzz (Debian 12's clang 14 cannot compile
# libstdc++'s <expected>, so tools/fuzz/shim/expected stands in for it, checked
# first against libstdc++'s). Seeds are generated into build/fuzz/corpus
# from ../shared/html5lib and tools/fuzz/seeds.py; findings land in
# build/fuzz/findings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/fuzz
fuzz=$root/tools/fuzz

missing=()
for p in clang g++ ninja-build pkg-config python3 libicu-dev libfmt-dev libre2-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=(); [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

mkdir -p "$out/obj" "$out/corpus" "$out/findings"

# The modules the target links, every source but tests and test support.
modules=(base text html url netaddr xml dateutil feedparse)
sources=()
for m in "${modules[@]}"; do
  for f in "$root/src/$m"/*.cpp; do
    case $f in *_test.cpp | *_testing.cpp) continue ;; esac
    sources+=("$f")
  done
done

deps="icu-uc icu-i18n fmt re2"
# _GLIBCXX_ASSERTIONS: libstdc++ checks indices (string_view, vector), which
# catches a read past a view that ASan cannot see inside a larger buffer.
cflags="-std=c++2b -O2 -g -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS -Wall -Wextra -isystem $fuzz/shim -I$root/src $(pkg-config --cflags $deps)"
sanitize="address,undefined -fno-sanitize-recover=undefined"
libs="$(pkg-config --libs $deps)"

# A ninja file, so that a second run rebuilds only what changed.
{
  echo "cflags = $cflags"
  echo "rule cxx"
  echo "  command = clang++ \$cflags \$extra -MD -MF \$out.d -c \$in -o \$out"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  echo "rule link"
  echo "  command = clang++ \$flags \$in -o \$out $libs"
  echo "rule gxx"
  echo "  command = g++ -std=c++23 -Wall -Wextra -I$root/src -MD -MF \$out.d \$in -o \$out $(pkg-config --libs fmt)"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  objs=()
  for f in "${sources[@]}" "$fuzz/html_fuzz.cpp"; do
    rel=${f#"$root"/}
    o=obj/${rel//\//_}.o
    echo "build $o: cxx $f"
    echo "  extra = -fsanitize=fuzzer-no-link,$sanitize"
    objs+=("$o")
  done
  echo "build html_fuzz: link ${objs[*]}"
  echo "  flags = -fsanitize=fuzzer,$sanitize"
  # The shim's check: once against libstdc++'s <expected>, once against the shim.
  echo "build obj/shim_check_gcc: gxx $fuzz/shim_check.cpp $root/src/base/error.cpp"
  echo "build obj/shim_check_clang.o: cxx $fuzz/shim_check.cpp"
  echo "  extra = -fsanitize=$sanitize"
  echo "build obj/base_error_plain.o: cxx $root/src/base/error.cpp"
  echo "  extra = -fsanitize=$sanitize"
  echo "build obj/shim_check_clang: link obj/shim_check_clang.o obj/base_error_plain.o"
  echo "  flags = -fsanitize=$sanitize"
} >"$out/build.ninja.new"
if cmp -s "$out/build.ninja.new" "$out/build.ninja"; then rm "$out/build.ninja.new"; else mv "$out/build.ninja.new" "$out/build.ninja"; fi
ninja -C "$out" --quiet
"$out/obj/shim_check_gcc"
"$out/obj/shim_check_clang"

# Findings named on the command line, as absolute paths before the cd.
if [[ ${1:-} == repro || ${1:-} == minimize ]]; then
  mode=$1
  shift
  files=()
  while (($#)) && [[ $1 != -* ]]; do
    files+=("$(realpath "$1")")
    shift
  done
  set -- "$mode" "${files[@]}" "$@"
fi

cd "$out"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
case ${1:-} in
  repro)
    shift
    exec ./html_fuzz -timeout=1 "$@"
    ;;
  minimize)
    shift
    file=$1
    shift
    exec ./html_fuzz -minimize_crash=1 -runs=100000 -timeout=1 -max_len=1048576 \
      -exact_artifact_path="findings/minimized-$(basename "$file")" "$@" "$file"
    ;;
esac

seconds=${1:-600}
shift || true
python3 "$fuzz/seeds.py" "$root/../shared/html5lib" corpus
# Unsymbolized reports while fuzzing: symbolizing a deep stack on a busy
# machine can outlast the 1 s timeout, whose handler then deadlocks in the
# symbolizer and stalls the job. `tools/fuzz.sh repro` prints them in full.
export ASAN_OPTIONS=$ASAN_OPTIONS:symbolize=0 UBSAN_OPTIONS=$UBSAN_OPTIONS:symbolize=0
# A parse's memory is bounded by 16 times the input plus 1 MiB (the target
# checks it); 1 GiB leaves room for the three parses of a 1 MiB input, the
# sanitizers' shadow and quarantine, and nothing for a runaway allocation.
exec ./html_fuzz -fork="$(nproc)" -ignore_crashes=1 -max_total_time="$seconds" -timeout=1 -rss_limit_mb=1024 \
  -max_len=1048576 -dict="$fuzz/html.dict" -artifact_prefix=findings/ "$@" corpus
