#!/usr/bin/env bash
# Cross-compiles the whole program and its Windows tests for 64-bit Windows
# with mingw-w64 into build-windows/, against the Windows kit (Qt, libgit2,
# libcurl, OpenSSL built from Debian's sources; made or reused by
# scripts/build-windows-kit.sh). The kit's folder is kept in build-windows/kit.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-windows

kit=$(bash scripts/build-windows-kit.sh | tail -n 1)
[ -d "$kit/bin" ] || { echo "build-windows.sh: no Windows kit at '$kit'" >&2; exit 1; }
cmake -S . -B "$build" -G Ninja --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DTARNWICK_WINDOWS_KIT="$kit" -DTARNWICK_TESTS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)"
printf '%s\n' "$kit" > "$build/kit"
