#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each for the given
# seconds (default 20) from its seed corpus in fuzz/corpus/<target>/. Any
# crash, sanitizer report, failed property or hang (an input that takes over
# 10 s) fails the run; the input that did it is kept in build-fuzz/artifacts/.
#   bash scripts/fuzz.sh          # the short run CI makes
#   bash scripts/fuzz.sh 600      # longer, by hand
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
targets=(wine_registry manifest git_config settings_file update_log sideband)
build=build-fuzz

cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

mkdir -p "$build/artifacts"
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for t in "${targets[@]}"; do
  # New inputs go to a scratch folder; the seeds in the tree stay as written.
  found=$(mktemp -d)
  log="$build/artifacts/$t.log"
  echo "== fuzz $t for ${seconds}s"
  if "$build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$t-" "$found" "fuzz/corpus/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "   $t: ${runs:-?} inputs, no finding"
  else
    tail -n 40 "$log"
    failed+=("$t")
  fi
  rm -rf "$found"
done

if ((${#failed[@]})); then
  echo "fuzzing failed: ${failed[*]} (inputs in $build/artifacts/)" >&2
  exit 1
fi
