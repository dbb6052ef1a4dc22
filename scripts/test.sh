#!/usr/bin/env bash
# Installs what the project needs, builds it and runs every test: the whole
# Windows program cross-built and tested under Wine, a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, short fuzz runs, the workers' tests under
# ThreadSanitizer, and the normal build, whose CTest summary closes the output.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install-deps.sh

echo "== Build"
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-test -j"$jobs"

echo "== Windows cross build, and the Windows side's tests under Wine"
bash scripts/build-windows.sh
bash scripts/test-windows.sh

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize -j"$jobs" --output-on-failure

echo "== Fuzzing: a short run of every parser of outside text"
bash scripts/fuzz.sh 20

echo "== ThreadSanitizer: the tests that start workers"
bash scripts/tsan.sh

echo "== Tests"
ctest --test-dir build-test -j"$jobs" --output-on-failure
