#!/usr/bin/env bash
# Runs the Windows program's tests under Wine, after scripts/build-windows.sh
# and the Linux build of the test servers (build-test/):
#  1. the Windows test programs, in a fresh, throwaway prefix standing for a
#     Chinese Windows (code page 936), with the registry entries they read and
#     the local HTTPS mirror (tarnwick-wine-mirror) serving them from this side;
#  2. the players' zip (scripts/package-windows.sh), unpacked into a second
#     fresh prefix and started from there under Xvfb: its window must show
#     (a screenshot that is not blank, kept as build-windows/window-wine.png)
#     and the program must end cleanly when its windows are closed;
#  3. in that prefix, what the exe carries (icon, version, manifest) and the
#     window at 100, 150 and 200 %: style, icon, every control inside the
#     window and its text whole (build-windows/window-<scale>.png);
#  4. the installer, silent, there too: its shortcut starts the program, its
#     uninstall entry, and an uninstall that leaves the data folder;
#  5. the Authenticode signatures of the zip's tarnwick.exe, the installer and
#     its uninstaller, made with a throwaway code-signing certificate and
#     verified against its CA.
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

# TARNWICK_WIN_ONLY="name ..." runs only those test programs (and none of
# the zip's steps), for work on one of them; GTEST_FILTER reaches them too.
if [ -n "${TARNWICK_WIN_ONLY:-}" ]; then
  read -ra names <<< "$TARNWICK_WIN_ONLY"
else
  mapfile -t names < <(grep . "$tests/tests.txt")
fi
# A test program passes only when GoogleTest reached its summary: one that
# takes the program's own way out midway (a restart ends the process with
# status 0) has not run the rest of its tests. Nor does one that crashed:
# Wine's debugger reports an unhandled exception and the process may still
# end with status 0, after a summary already printed (a thread ending late,
# or GTEST_REPEAT).
gtest_program() {
  local log="$work/$1.out"
  wine "$tests/$1.exe" --gtest_color=no 2>&1 | tee "$log" || return 1
  if grep -q '^wine: Unhandled' "$log"; then
    echo "test-windows.sh: $1 crashed" >&2
    return 1
  fi
  grep -q '^\[==========\] .* ran\.' "$log" && return 0
  echo "test-windows.sh: $1 ended before GoogleTest's summary" >&2
  return 1
}
for name in "${names[@]}"; do
  step "$name" gtest_program "$name"
done
exec 3>&-
wait "$mirror_pid" || true
mirror_pid=

# Shows a program's window under Xvfb, saves the screen as PICTURE and closes
# the window as a player would (message boxes first, then the window); the
# status is the program's, 10 when no window showed, 11 when the program did
# not end. Runs in the zip's prefix.
show_and_close() {
  local picture=$1; shift
  env WINEPREFIX="$zip_prefix" WINEPATH= LOCPATH="$work/locale" LC_ALL=zh_CN.UTF-8 WINE="$wine_loader" \
    TITLE="Corvane's Lumenkit" SHOT="$host/tests/screenshot" PICTURE="$picture" \
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
      "$WINE" "$@" & program=$!
      status=0
      if "$WINE" "C:\\window_closer.exe" wait "$TITLE"; then
        sleep 2
        "$SHOT" "$PICTURE" --not-blank || status=$?
      else
        echo "no window showed"; status=10
      fi
      "$WINE" "C:\\window_closer.exe" close "$TITLE" || {
        closed=$?
        [ "$closed" = 11 ] && { echo "the program did not end when its windows were closed"; kill "$program" 2>/dev/null; }
        [ "$status" = 0 ] && status=$closed
      }
      wait "$program" 2>/dev/null
      exit "$status"' show "$@"
}

# A throwaway code-signing certificate, its CA and the PKCS#12 file the
# package step signs with.
signing=$work/signing
make_signing_certificate() {
  mkdir -p "$signing" && (
    cd "$signing"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=tarnwick test code-signing CA" \
      -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign \
      -keyout ca.key -out ca.pem 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=Corvane (test)" -keyout code.key -out code.csr 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > code.ext
    openssl x509 -req -in code.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile code.ext \
      -out code.pem 2>/dev/null
    openssl pkcs12 -export -inkey code.key -in code.pem -certfile ca.pem -passout env:TARNWICK_SIGN_PASSWORD \
      -out code.p12
  )
}

# The zip alone, in a prefix that has never seen the kit.
zip_prefix=$work/prefix-zip
zip_folder=
setup=
start_from_zip() {
  local zip prefix=$zip_prefix packaged
  local -x TARNWICK_SIGN_PKCS12=$signing/code.p12 TARNWICK_SIGN_PASSWORD
  TARNWICK_SIGN_PASSWORD=$(openssl rand -hex 16)
  make_signing_certificate || { echo "no signing certificate"; return 1; }
  packaged=$(bash scripts/package-windows.sh 2>/dev/null) || return 1
  zip=$(tail -n 1 <<< "$packaged")
  setup=$(grep -- '-setup\.exe$' <<< "$packaged")
  [ -f "$zip" ] && [ -f "$setup" ] || return 1
  mkdir -p "$prefix"
  WINEPREFIX=$prefix WINEPATH= wine wineboot --init >/dev/null 2>&1
  # A crash ends the program instead of waiting behind Wine's dialog.
  WINEPREFIX=$prefix wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
  # A Chinese Windows has SimSun, its default dialog font; this machine has
  # none, and Qt would fall back to the first font it knows (a math font,
  # whose Latin letters the line edit does not draw). WenQuanYi stands in.
  WINEPREFIX=$prefix wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v SimSun /t REG_SZ \
    /d 'WenQuanYi Micro Hei' /f >/dev/null
  # The set-up's wineserver and desktop have no display: the program must
  # start a session of its own under Xvfb, or its windows go nowhere.
  WINEPREFIX=$prefix "$wineserver" -w
  unzip -q "$zip" -d "$prefix/drive_c" || return 1
  local folder; folder=$(basename "$zip" .zip)
  zip_folder=$folder
  cp "$tests/window_closer.exe" "$prefix/drive_c/"
  show_and_close "$build/window-wine.png" "C:\\$folder\\tarnwick.exe"
}
if [ -z "${TARNWICK_WIN_ONLY:-}" ]; then
step "program from the zip, window shown and closed" start_from_zip

# What the players' exe carries, and how its window looks at 100, 150 and
# 200 % (the system's DPI setting): the probe builds the window the program's
# way from inside the zip's folder, so that it loads the zip's plugins.
look_of_the_program() {
  [ -n "$zip_folder" ] || return 1
  local folder="C:\\$zip_folder" scale status=0
  cp "$tests/look_probe.exe" "$zip_prefix/drive_c/$zip_folder/"
  WINEPREFIX=$zip_prefix WINEPATH= wine "$folder\\look_probe.exe" resources "$folder\\tarnwick.exe" || status=1
  for scale in 100 150 200; do
    WINEPREFIX=$zip_prefix wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
      /d $((scale * 96 / 100)) /f >/dev/null
    WINEPREFIX=$zip_prefix "$wineserver" -w # the next start reads the setting
    show_and_close "$build/window-$scale.png" "$folder\\look_probe.exe" window "$scale" "$folder\\window-$scale-qt.png" ||
      status=1
    cp "$zip_prefix/drive_c/$zip_folder/window-$scale-qt.png" "$build/" 2>/dev/null || true
  done
  WINEPREFIX=$zip_prefix wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null
  WINEPREFIX=$zip_prefix "$wineserver" -w
  rm -f "$zip_prefix/drive_c/$zip_folder/look_probe.exe"
  return "$status"
}
step "exe resources and the window at 100, 150 and 200 %" look_of_the_program

# The installer, silent, in the zip's prefix (nothing of the zip is
# registered there): the Start-menu shortcut starts the program, the uninstall
# entry is in HKCU, and the uninstaller removes the program and its shortcuts
# but leaves the data folder.
install_and_uninstall() {
  [ -n "$setup" ] || return 1
  local prefix=$zip_prefix key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\tarnwick'
  local version product="Corvane's Lumenkit" user entry
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  cp "$setup" "$prefix/drive_c/setup.exe"
  WINEPREFIX=$prefix WINEPATH= wine 'C:\setup.exe' /S || { echo "the installer failed"; return 1; }
  WINEPREFIX=$prefix "$wineserver" -w
  user=$(ls "$prefix/drive_c/users" | grep -vx Public | head -n 1)
  local home=$prefix/drive_c/users/$user
  local programs=$home/AppData/Local/Programs/tarnwick
  local menu="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/$product.lnk"
  local desktop="$home/Desktop/$product.lnk"
  for file in tarnwick.exe uninstall.exe platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qico.dll; do
    [ -f "$programs/$file" ] || { echo "not installed: $file"; return 1; }
  done
  [ -f "$menu" ] && [ -f "$desktop" ] || { echo "no Start-menu or desktop shortcut"; return 1; }
  cp "$programs/uninstall.exe" "$work/uninstall.exe" # for the signature step
  entry=$(WINEPREFIX=$prefix wine reg query "$key" | tr -d '\r')
  for value in "DisplayName    REG_SZ    $product" "DisplayVersion    REG_SZ    $version" \
    "Publisher    REG_SZ    Corvane" "DisplayIcon    REG_SZ    C:\\users\\$user\\AppData\\Local\\Programs\\tarnwick\\tarnwick.exe,0" \
    "UninstallString    REG_SZ    \"C:\\users\\$user\\AppData\\Local\\Programs\\tarnwick\\uninstall.exe\""; do
    grep -qF "$value" <<< "$entry" || { echo "the uninstall entry lacks: $value"; echo "$entry"; return 1; }
  done
  # Through the shortcut, as a player starts it. The queries' wineserver has
  # no display: it must end first, or the program's window goes nowhere.
  WINEPREFIX=$prefix "$wineserver" -w
  show_and_close "$build/window-installed.png" start /unix "$menu" || { echo "the shortcut did not start the program"; return 1; }
  mkdir -p "$prefix/drive_c/ProgramData/tarnwick"
  echo kept > "$prefix/drive_c/ProgramData/tarnwick/gamepath"
  WINEPREFIX=$prefix WINEPATH= wine "$(windows_path "$programs/uninstall.exe")" /S || { echo "the uninstaller failed"; return 1; }
  WINEPREFIX=$prefix "$wineserver" -w # it runs on from a copy of itself
  [ ! -e "$programs" ] || { echo "the program folder is left:"; find "$programs"; return 1; }
  [ ! -e "$menu" ] && [ ! -e "$desktop" ] || { echo "a shortcut is left"; return 1; }
  ! WINEPREFIX=$prefix wine reg query "$key" >/dev/null 2>&1 || { echo "the uninstall entry is left"; return 1; }
  [ "$(cat "$prefix/drive_c/ProgramData/tarnwick/gamepath")" = kept ] || { echo "the data folder was touched"; return 1; }
}
step "installer: silent install, shortcut, uninstall entry, uninstall" install_and_uninstall

# Each file carries a signature that verifies against the throwaway CA.
signatures_verify() {
  local file status=0
  [ -n "$zip_folder" ] && [ -n "$setup" ] || return 1
  for file in "$zip_prefix/drive_c/$zip_folder/tarnwick.exe" "$setup" "$work/uninstall.exe"; do
    if [ -f "$file" ] && osslsigncode verify -CAfile "$signing/ca.pem" -in "$file" > "$work/verify.out" 2>&1; then
      echo "signed and verified: $(basename "$file")"
    else
      echo "not signed, or the signature does not verify: $file"; cat "$work/verify.out" 2>/dev/null; status=1
    fi
  done
  return "$status"
}
step "Authenticode: tarnwick.exe, installer and uninstaller signed and verified" signatures_verify
fi

echo "== Windows tests under Wine"
printf '%s\n' "${summary[@]}"
exit "$failed"
