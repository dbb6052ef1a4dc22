#!/usr/bin/env bash
# Installs every Debian package the project needs (build, tests, Windows cross build).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake pkg-config git ca-certificates openssl
  libgit2-dev libcurl4-openssl-dev libssl-dev
  qt6-base-dev qt6-translations-l10n
  libgtest-dev googletest libcpp-httplib-dev zlib1g-dev
  xvfb xauth fonts-wqy-microhei
  g++-mingw-w64-x86-64 wine64 zip unzip nsis osslsigncode
  dpkg-dev ninja-build perl make xz-utils qt6-base-dev-tools
  clang libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
