#!/usr/bin/env bash
# Measures every heavy operation against doing it by hand with the standard
# tools (git, cp, rm, a minimal Qt window), on generated packs served by a
# local HTTPS mirror, and prints the table. Builds in Release into
# build-bench/; the generated data live in a temporary folder removed at the end.
#
#   bash scripts/bench.sh [--runs N] [--only git,move,remove,fonts,startup]
#
# The data go to memory (/dev/shm) when it has room, because deleting files on
# a disk mounted with online discard can stall for seconds at random and
# drown what is measured; TARNWICK_BENCH_TMP=/some/folder measures there instead.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build-bench
# Start-up is measured against an update server that refuses connections.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=ON -DTARNWICK_TESTS=ON \
  -DTARNWICK_UPDATE_SERVER=https://localhost:1
cmake --build "$build" -j"$(nproc)" --target tarnwick-bench

parent=${TARNWICK_BENCH_TMP:-}
if [ -z "$parent" ]; then
  parent=${TMPDIR:-/tmp}
  if [ -d /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt $((4 * 1024 * 1024)) ]; then
    parent=/dev/shm
  fi
fi
work=$(mktemp -d "$parent/tarnwick-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/bench/tarnwick-bench" --work "$work/run" "$@"
