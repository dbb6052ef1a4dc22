#!/usr/bin/env bash
# ThreadSanitizer: builds the tests that start workers (the addon run, the font
# update, restarts from a worker and the user-interface thread, the mirror
# switch, the cleanup and the folder choice during a run, and the stress loops)
# in build-tsan/ and runs them. Any report fails the run. Suppressions, for
# other people's libraries only, are in tests/tsan.supp.
#
# The window's tests are left out: Qt here is not built for ThreadSanitizer,
# so the hand-over of a worker's box to the user-interface thread (Qt's own
# semaphores) is invisible to it and reads as races. They run under
# AddressSanitizer with the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
build=build-tsan
targets=(addon_test fonts_test restart_test tools_test select_path_test startup_test stress_test)
suites='^(Addon|Fonts|Restart|Cleanup|SelectPath|ThreadRun|Stress)\.'

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
ctest --test-dir "$build" -j"$jobs" --output-on-failure -R "$suites"
