#!/usr/bin/env bash
# Cross-builds the Windows tests with mingw-w64 into build-windows-tests/ and
# runs them under Wine in a fresh, throwaway prefix standing for a Chinese
# Windows (code page 936), with the registry entries the tests read.
# Prints one summary line per test program; fails when any of them fails.
set -euo pipefail
cd "$(dirname "$0")/.."

wine_loader=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
build=build-windows-tests
tests=$build/tests/windows

echo "== Windows tests: build"
cmake -S . -B "$build" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DTARNWICK_CORE_ONLY=ON -DTARNWICK_TESTS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
mapfile -t names < <(grep . "$tests/tests.txt")
targets=(--target tarnwick_win_probe)
for name in "${names[@]}"; do targets+=(--target "$name"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-wine.XXXXXX")
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko prompts
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Wine takes the code pages from the locale's name, not from the registry:
# zh_CN gives 936 as the ANSI and the OEM code page. File names need the
# locale's character set to be UTF-8, so a locale of that name must exist;
# the C.UTF-8 data that every Debian system has serves under that name.
if [ ! -d /usr/lib/locale/C.utf8 ]; then
  echo "test-windows.sh: no C.UTF-8 locale data in /usr/lib/locale (Debian's libc-bin has it)" >&2
  exit 1
fi
mkdir -p "$work/locale"
cp -r /usr/lib/locale/C.utf8 "$work/locale/zh_CN.UTF-8"
wine() { env LOCPATH="$work/locale" LC_ALL=zh_CN.UTF-8 "$wine_loader" "$@"; }

echo "== Windows tests: Wine prefix"
wine wineboot --init >/dev/null 2>&1

# Wine shows names beginning with "." as hidden unless told not to; the hide
# step's test must see the attribute that "attrib +h" sets.
wine reg add 'HKCU\Software\Wine' /v ShowDotFiles /t REG_SZ /d Y /f >/dev/null

# The registry entries the tests read, in the 64-bit view.
reg() { wine reg add "$@" /f /reg:64 >/dev/null; }
uninstall='HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\World of Warcraft Classic'
reg "$uninstall" /v DisplayName /t REG_SZ /d '魔兽世界怀旧服'
reg "$uninstall" /v EstimatedSize /t REG_DWORD /d 71234567
reg "$uninstall" /v InstallLocation /t REG_EXPAND_SZ /d '%ProgramFiles%\魔兽世界'
reg "$uninstall" /v DisplayIcon /t REG_SZ /d 'C:\tarnwick-test\魔兽世界\_classic_\WowClassic.exe'
reg 'HKLM\SOFTWARE\WOW6432Node\Blizzard Entertainment\Battle.net\Capabilities' /v ApplicationIcon /t REG_SZ \
  /d '"C:\Program Files (x86)\Battle.net\Battle.net Launcher.exe",0'
reg 'HKLM\SOFTWARE\WOW6432Node\tarnwick-test\NotText' /v DisplayIcon /t REG_BINARY /d 433a5c
reg 'HKLM\SOFTWARE\WOW6432Node\tarnwick-test\NotText' /v ApplicationIcon /t REG_DWORD /d 1
reg 'HKLM\SOFTWARE\tarnwick-test\View' /v Which /t REG_SZ /d 64
# The 32-bit view's SOFTWARE is the 64-bit view's SOFTWARE\WOW6432Node.
wine reg add 'HKLM\SOFTWARE\tarnwick-test\View' /v Which /t REG_SZ /d 32 /f /reg:32 >/dev/null

failed=0
summary=()
for name in "${names[@]}"; do
  echo "== Windows tests: $name"
  start=$SECONDS
  if wine "$tests/$name.exe" --gtest_color=no; then
    result=passed
  else
    result="FAILED (exit $?)"
    failed=1
  fi
  summary+=("$name: $result ($((SECONDS - start)) s)")
done

echo "== Windows tests under Wine"
printf '%s\n' "${summary[@]}"
exit "$failed"
