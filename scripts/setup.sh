#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl python3
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-declarative-private-dev qt6-svg-dev qt6-5compat-dev qt6-httpserver-dev qt6-websockets-dev qt6-tools-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qtquick-shapes qml6-module-qt5compat-graphicaleffects qml6-module-qtqml
  qt6-qpa-plugins libgl-dev libxkbcommon-dev
  qcoro-qt6-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libzip-dev zlib1g-dev libbz2-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
  xvfb x11-utils xauth imagemagick fonts-noto-core fonts-noto-cjk
  librsvg2-bin qt6-image-formats-plugins
  zip unzip
  iproute2 nftables util-linux
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Debian's npm, unless a Node.js that brings its own npm is installed (the two conflict).
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Pictures the build rasterises, from npm packages fetched by name at pinned versions into a folder
# the build reads (not committed): the national flags of the node cards (4:3 SVGs) and the brand
# icons of the device list's system tiles. They are installed together, since npm drops what an
# install does not name.
npm_packages=(flag-icons@7.5.0 @fortawesome/free-brands-svg-icons@7.3.1)
npm_dir="$(cd "$(dirname "$0")/.." && pwd)/.deps/npm"
for package in "${npm_packages[@]}"; do
  if ! grep -qs "\"version\": \"${package##*@}\"" "$npm_dir/node_modules/${package%@*}/package.json"; then
    mkdir -p "$npm_dir"
    npm install --prefix "$npm_dir" --no-save --no-audit --no-fund --ignore-scripts "${npm_packages[@]}"
    break
  fi
done
