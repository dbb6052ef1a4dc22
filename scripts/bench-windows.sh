#!/usr/bin/env bash
# The first install of the addon pack by the Windows program under Wine, with
# and without the copies' stat data adopted into the index before the hard
# reset, on the benchmark's generated pack served from this side:
#
#   bash scripts/bench-windows.sh [--runs N] [--files N --bytes N] [--only install|tree]
#
# Alternates the two sides, one warm-up each, and prints every run and the
# medians. "reset" is the set-aside and reset after the copy; "again" is the
# next update's of the unchanged folder. After each "adopt" install, the
# server serves an update of 50 files and the program's update runs on that
# folder: its set-aside and reset, the fetch, and the pull (set-aside and
# fast-forward).
#
# Then, in the same prefix, the copy-over of the clone (also on four threads,
# as Linux makes it) and the force-remove of the game folder against Wine's
# own xcopy /E /H /K (Wine's robocopy is a stub that copies nothing) and
# rmdir /s /q, which pay the same per-file costs of Wine. Ours is timed inside its process; the reference is its cmd
# run less an empty cmd run (Wine's process start).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5 files=8000 bytes=150000000 only=
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --bytes) bytes=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) echo "usage: bench-windows.sh [--runs N] [--files N --bytes N] [--only install|tree]" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh
kit=$(bash scripts/build-windows-kit.sh | tail -n 1)
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=ON -DTARNWICK_TESTS=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target tarnwick-bench-wine-server
cmake -S . -B build-windows-bench -G Ninja --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DTARNWICK_WINDOWS_KIT="$kit" -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-windows-bench -j"$(nproc)" --target win_first_install

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-bench-wine.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
windows_path() { printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"; }
export WINEPATH; WINEPATH=$(windows_path "$kit/bin")
server_pid=
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -n "$server_pid" ] && wait "$server_pid" 2>/dev/null || true
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1

mkfifo "$work/server.in"
build-bench/bench/tarnwick-bench-wine-server "$work/server" "$files" "$bytes" < "$work/server.in" &
server_pid=$!
exec 3> "$work/server.in"
until [ -f "$work/server/port" ]; do
  kill -0 "$server_pid" 2>/dev/null || { echo "bench-windows.sh: the server did not start" >&2; exit 1; }
  sleep 0.2
done
url="https://localhost:$(cat "$work/server/port")/tarnwick/classic.git"
ca=$(windows_path "$work/server/ca.pem")

# Serves the pack's master ("master") or its update ("update"), once the
# server says so.
serve() {
  echo "$1" >&3
  until [ "$(cat "$work/server/serving" 2>/dev/null)" = "$1" ]; do sleep 0.1; done
}

declare -A results=()
for ((i = 0; i <= runs; i++)); do
  [ "$only" = tree ] && break
  for side in adopt plain; do
    serve master
    out=$(/usr/lib/wine/wine64 build-windows-bench/bench/win_first_install.exe "$side" "$url" "$ca" \
      "$(windows_path "$work/run-$side-$i")")
    if [ "$side" = adopt ]; then
      # The update that follows, as the program makes it, on the same folder.
      serve update
      update=$(/usr/lib/wine/wine64 build-windows-bench/bench/win_first_install.exe update "$url" "$ca" \
        "$(windows_path "$work/run-$side-$i")")
    fi
    rm -rf "$work/run-$side-$i"
    ((i == 0)) && continue # warm-up
    echo "$side: $out"
    results[$side]+="$out"$'\n'
    if [ "$side" = adopt ]; then
      echo "update: $update"
      results[update]+="$update"$'\n'
    fi
  done
done
serve master

# A whole game folder to copy and remove: one more install, kept.
tree=$work/tree
[ "$only" = install ] ||
  /usr/lib/wine/wine64 build-windows-bench/bench/win_first_install.exe plain "$url" "$ca" "$(windows_path "$tree")" >/dev/null
clone=$(windows_path "$tree/game/tarnwick/Addon/gitee")
now() { date +%s.%N; }
wall() { local start; start=$(now); "$@" >/dev/null 2>&1; awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
declare -A tree_results=()
for ((i = 0; i <= runs; i++)); do
  [ "$only" = install ] && break
  rm -rf "$work/ours" "$work/ref"
  mkdir -p "$work/ours" "$work/ref"
  copy=$(/usr/lib/wine/wine64 build-windows-bench/bench/win_first_install.exe copy "$clone" "$(windows_path "$work/ours")" | awk '{ print $2 }')
  # The same copy on a few threads, as Linux makes it (Windows uses one).
  rm -rf "$work/few" && mkdir -p "$work/few"
  few=$(/usr/lib/wine/wine64 build-windows-bench/bench/win_first_install.exe copy "$clone" "$(windows_path "$work/few")" 4 | awk '{ print $2 }')
  rm -rf "$work/few"
  empty=$(wall /usr/lib/wine/wine64 cmd /c exit)
  xcopy=$(wall /usr/lib/wine/wine64 cmd /c xcopy "$clone" "$(windows_path "$work/ref")" /E /I /H /K /Q /Y)
  count() { find "$1" | wc -l; }
  [ "$(count "$work/ours")" = "$(count "$work/ref")" ] && [ "$(count "$work/ours")" -gt 1 ] ||
    { echo "bench-windows.sh: the copies differ ($(count "$work/ours") and $(count "$work/ref") entries)" >&2; exit 1; }
  remove=$(/usr/lib/wine/wine64 build-windows-bench/bench/win_first_install.exe remove "$(windows_path "$work/ours")" | awk '{ print $2 }')
  rmdir=$(wall /usr/lib/wine/wine64 cmd /c rmdir /s /q "$(windows_path "$work/ref")")
  [ ! -e "$work/ours" ] && [ ! -e "$work/ref" ] || { echo "bench-windows.sh: a removal left files" >&2; exit 1; }
  ((i == 0)) && continue # warm-up
  line="copy $copy few $few xcopy $(awk -v a="$xcopy" -v b="$empty" 'BEGIN { printf "%.3f", a - b }')"
  line+=" remove $remove rmdir $(awk -v a="$rmdir" -v b="$empty" 'BEGIN { printf "%.3f", a - b }')"
  echo "tree: $line"
  tree_results[tree]+="$line"$'\n'
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
if [ "$only" != tree ]; then
  echo
  printf '%-6s %8s %8s %8s %8s %8s   (median seconds of %d runs)\n' side clone copy reset again total "$runs"
  for side in adopt plain; do
    row=()
    for field in clone copy reset again total; do
      row+=("$(printf '%s' "${results[$side]}" | awk -v f="$field" '{ for (i = 1; i < NF; i++) if ($i == f) print $(i + 1) }' | median)")
    done
    printf '%-6s %8s %8s %8s %8s %8s\n' "$side" "${row[@]}"
  done
  echo
  printf '%-6s %8s %8s %8s %8s   (median seconds of %d runs; an update of 50 files after the adopt install)\n' \
    side reset fetch pull total "$runs"
  row=()
  for field in reset fetch pull total; do
    row+=("$(printf '%s' "${results[update]}" | awk -v f="$field" '{ for (i = 1; i < NF; i++) if ($i == f) print $(i + 1) }' | median)")
  done
  printf '%-6s %8s %8s %8s %8s\n' update "${row[@]}"
fi

if [ "$only" != install ]; then
  echo
  field() { printf '%s' "${tree_results[tree]}" | awk -v f="$1" '{ for (i = 1; i < NF; i++) if ($i == f) print $(i + 1) }' | median; }
  printf '%-15s %8s %14s %8s %6s   (median seconds of %d runs)\n' pair ours reference ref ratio "$runs"
  for pair in "copy-over|copy|xcopy|xcopy /E /H /K" "copy, 4 threads|few|xcopy|xcopy /E /H /K" \
    "force-remove|remove|rmdir|rmdir /s /q"; do
    IFS='|' read -r name ours ref label <<<"$pair"
    o=$(field "$ours") r=$(field "$ref")
    printf '%-15s %8s %14s %8s %6s\n' "$name" "$o" "$label" "$r" "$(awk -v a="$o" -v b="$r" 'BEGIN { printf "%.2f", a / b }')"
  done
fi
