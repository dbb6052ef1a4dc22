#!/usr/bin/env bash
# Cross-compiles the core for 64-bit Windows with mingw-w64, into build-windows/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DTARNWICK_CORE_ONLY=ON -DTARNWICK_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
cmake --build build-windows -j2
