#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing) and
# configures a CMake/Ninja build folder.  Usage: tools/setup.sh <build-dir> <cmake args...>
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config python3 lld
  libicu-dev libyaml-dev libfmt-dev libssl-dev libsqlite3-dev libcurl4-openssl-dev
  libcpp-httplib-dev libre2-dev zlib1g-dev
  qt6-base-dev qt6-image-formats-plugins qt6-svg-dev fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  python3-feedparser
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  echo "tools/setup.sh: installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
if [ ! -f "$root/$dir/build.ninja" ]; then
  cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >&2
fi
