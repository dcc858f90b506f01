#!/usr/bin/env bash
# Screenshots of the real desktop under a virtual X server: the loading
# screen and the window after start-up, as PNG files.
#   tools/screenshot.sh [output folder]        (default build/screenshots)
# SHOT_THEME, SHOT_DARK (true/false), SHOT_LANGUAGE (sr/en) and SHOT_DENSITY
# (compact/medium/large), when set, seed "config.yaml" with that colour
# theme, mode, language and list density. SHOT_FILES, when set, is a folder
# copied in as the program files first (a seeded "data/morvask.db" and
# "sources.yaml"; bench/news_list's --seed makes one).
# Builds tarvo optimised into build/release and runs it with a temporary
# HOME, XDG folders and program files, so no real settings are touched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/screenshots}

need=()
for p in xvfb xauth imagemagick x11-utils; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if ((${#need[@]})); then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >&2
fi

"$root/tools/setup.sh" build/release -DCMAKE_BUILD_TYPE=Release -DTARVO_TESTS=OFF -DTARVO_BENCH=OFF
cmake --build "$root/build/release" --target tarvo >&2

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-shot-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/files" "$work/xdg-config" "$work/xdg-cache" "$work/xdg-runtime" "$out"
chmod 700 "$work/xdg-runtime"

if [ -n "${SHOT_FILES:-}" ]; then
  cp -a "$SHOT_FILES"/. "$work/files/"
fi
if [ -n "${SHOT_THEME:-}${SHOT_DARK:-}${SHOT_LANGUAGE:-}${SHOT_DENSITY:-}" ]; then
  {
    echo "settings:"
    [ -n "${SHOT_THEME:-}" ] && echo "    color_theme: $SHOT_THEME"
    [ -n "${SHOT_DARK:-}" ] && echo "    dark: $SHOT_DARK"
    [ -n "${SHOT_LANGUAGE:-}" ] && echo "    language: $SHOT_LANGUAGE"
    [ -n "${SHOT_DENSITY:-}" ] && echo "    feed_density: $SHOT_DENSITY"
    true
  } > "$work/files/config.yaml"
fi

export TARVO_BIN="$root/build/release/tarvo" SHOT_WORK="$work" SHOT_OUT="$out"
xvfb-run -a -s "-screen 0 1440x960x24" bash -c '
  set -euo pipefail
  export HOME="$SHOT_WORK/home" XDG_CONFIG_HOME="$SHOT_WORK/xdg-config" XDG_CACHE_HOME="$SHOT_WORK/xdg-cache" \
         XDG_RUNTIME_DIR="$SHOT_WORK/xdg-runtime" QT_QPA_PLATFORM=xcb
  f="$SHOT_WORK/files"
  "$TARVO_BIN" gui --db "$f/data/morvask.db" --config "$f/config.yaml" --sources "$f/sources.yaml" \
    --rules "$f/rules/groups.yaml" 2>"$SHOT_WORK/stderr" &
  pid=$!
  # The loading screen lasts about 150 ms: once the window is mapped and has
  # had a moment to paint, the program is held still for the capture.
  for _ in $(seq 1 2000); do
    if xwininfo -root -tree 2>/dev/null | grep -q "\"tarvo\""; then break; fi
    sleep 0.005
  done
  sleep 0.06
  kill -STOP "$pid"
  import -window root "$SHOT_OUT/loading.png"
  kill -CONT "$pid"
  sleep 2
  import -window root "$SHOT_OUT/window.png"
  kill -TERM "$pid"
  wait "$pid"
  echo "tarvo ended with status $?"
'
cat "$work/stderr" >&2 || true
echo "screenshots in $out: loading.png window.png"
