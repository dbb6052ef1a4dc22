#!/usr/bin/env bash
# Runs the Windows program's tests under Wine, after scripts/build-windows.sh
# and the Linux build of the test servers (build-test/):
#  1. the Windows test programs, in a fresh, throwaway prefix standing for a
#     Chinese Windows (code page 936), with the registry entries they read and
#     the local HTTPS mirror (tarnwick-wine-mirror) serving them from this side;
#  2. the players' zip (scripts/package-windows.sh), unpacked into a second
#     fresh prefix and started from there under Xvfb: its window must show
#     (a screenshot that is not blank, kept as build-windows/window-wine.png)
#     and the program must end cleanly when its windows are closed.
# Prints one summary line per step; fails when any of them fails.
set -euo pipefail
cd "$(dirname "$0")/.."

wine_loader=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
build=build-windows
tests=$build/tests/windows
host=${TARNWICK_HOST_BUILD:-build-test}
kit=$(cat "$build/kit")
for tool in tarnwick-wine-mirror screenshot; do
  [ -x "$host/tests/$tool" ] || { echo "test-windows.sh: build $host/tests/$tool first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-wine.XXXXXX")
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko prompts
unset DISPLAY WAYLAND_DISPLAY
mirror_pid=
other_drive=
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -n "$mirror_pid" ] && wait "$mirror_pid" 2>/dev/null || true
  for prefix in "$work"/prefix*; do WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true; done
  rm -rf "$work"
  [ -z "$other_drive" ] || rm -rf "$other_drive"
}
trap cleanup EXIT

# A Unix path as the Windows side names it, through drive Z:.
windows_path() { printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"; }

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
export WINEPREFIX="$work/prefix"
wine wineboot --init >/dev/null 2>&1

# Wine shows names beginning with "." as hidden unless told not to; the hide
# step's test must see the attribute that "attrib +h" sets.
wine reg add 'HKCU\Software\Wine' /v ShowDotFiles /t REG_SZ /d Y /f >/dev/null

# Drive D: on another file system than C: (memory, where /dev/shm is one),
# for the moves that a rename cannot make.
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(stat -c %d /dev/shm)" != "$(stat -c %d "$work")" ]; then
  other_drive=$(mktemp -d /dev/shm/tarnwick-drive.XXXXXX)
  ln -sfn "$other_drive" "$WINEPREFIX/dosdevices/d:"
  export TARNWICK_TEST_OTHER_DRIVE='D:\'
fi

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

echo "== Windows tests: local HTTPS mirror"
mkfifo "$work/mirror.in"
"$host/tests/tarnwick-wine-mirror" "$work/mirror" < "$work/mirror.in" &
mirror_pid=$!
exec 3> "$work/mirror.in" # the mirror serves until this closes
for _ in $(seq 300); do [ -f "$work/mirror/port" ] && break; sleep 0.1; done
[ -f "$work/mirror/port" ] || { echo "test-windows.sh: the mirror did not start" >&2; exit 1; }
export TARNWICK_TEST_MIRROR; TARNWICK_TEST_MIRROR=$(windows_path "$work/mirror")
# The test programs find the kit's DLLs on the path; the probe's copies too.
export WINEPATH; WINEPATH=$(windows_path "$kit/bin")

failed=0
summary=()
step() {
  local name=$1; shift
  echo "== Windows tests: $name"
  local start=$SECONDS result
  if "$@"; then result=passed; else result="FAILED (exit $?)"; failed=1; fi
  summary+=("$name: $result ($((SECONDS - start)) s)")
}

# TARNWICK_WIN_ONLY="name ..." runs only those test programs (and not the
# zip's start), for work on one of them; GTEST_FILTER reaches them too.
if [ -n "${TARNWICK_WIN_ONLY:-}" ]; then
  read -ra names <<< "$TARNWICK_WIN_ONLY"
else
  mapfile -t names < <(grep . "$tests/tests.txt")
fi
for name in "${names[@]}"; do
  step "$name" wine "$tests/$name.exe" --gtest_color=no
done
exec 3>&-
wait "$mirror_pid" || true
mirror_pid=

# The zip alone, in a prefix that has never seen the kit.
start_from_zip() {
  local zip prefix=$work/prefix-zip
  zip=$(bash scripts/package-windows.sh 2>/dev/null | tail -n 1) && [ -f "$zip" ] || return 1
  mkdir -p "$prefix"
  WINEPREFIX=$prefix WINEPATH= wine wineboot --init >/dev/null 2>&1
  # The set-up's wineserver and desktop have no display: the program must
  # start a session of its own under Xvfb, or its windows go nowhere.
  WINEPREFIX=$prefix "$wineserver" -w
  unzip -q "$zip" -d "$prefix/drive_c" || return 1
  local folder; folder=$(basename "$zip" .zip)
  cp "$tests/window_closer.exe" "$prefix/drive_c/"
  # The closer ends it as a player would: message boxes first, then the window.
  env WINEPREFIX="$prefix" WINEPATH= LOCPATH="$work/locale" LC_ALL=zh_CN.UTF-8 WINE="$wine_loader" \
    PROGRAM="C:\\$folder\\tarnwick.exe" TITLE="Corvane's Lumenkit" \
    SHOT="$host/tests/screenshot" PICTURE="$build/window-wine.png" \
    xvfb-run -a -s "-screen 0 800x600x24" bash -c '
      "$WINE" "$PROGRAM" & program=$!
      status=0
      if "$WINE" "C:\\window_closer.exe" wait "$TITLE"; then
        sleep 3
        "$SHOT" "$PICTURE" --not-blank || status=$?
      else
        echo "no window showed"; status=10
      fi
      if ! "$WINE" "C:\\window_closer.exe" close "$TITLE"; then
        echo "the program did not end when its windows were closed"; status=11
        kill "$program" 2>/dev/null
      fi
      wait "$program" || true
      exit "$status"'
}
[ -n "${TARNWICK_WIN_ONLY:-}" ] || step "program from the zip, window shown and closed" start_from_zip

echo "== Windows tests under Wine"
printf '%s\n' "${summary[@]}"
exit "$failed"
