#!/usr/bin/env bash
# The program starts on a fresh Wine prefix whose registry names the game,
# creates the data folder and the folder layout, stores the game folder, and
# keeps running with its window open.
set -euo pipefail
program=$1
tmp=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -TERM -- "-$pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

export WINEPREFIX=$tmp/prefix
game='C:\Games\World of Warcraft\_classic_'
mkdir -p "$WINEPREFIX/dosdevices" "$WINEPREFIX/drive_c/Games/World of Warcraft/_classic_"
ln -s ../drive_c "$WINEPREFIX/dosdevices/c:"
cat > "$WINEPREFIX/system.reg" <<'REG'
WINE REGISTRY Version 2
;; All keys relative to \\Machine

#arch=win64

[Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\World of Warcraft Classic] 1600000000
"DisplayName"="World of Warcraft"
"DisplayIcon"="C:\\Games\\World of Warcraft\\_classic_\\WowClassic.exe"
REG

if command -v xvfb-run >/dev/null; then
  setsid xvfb-run -a "$program" >"$tmp/out" 2>&1 &
else
  QT_QPA_PLATFORM=offscreen setsid "$program" >"$tmp/out" 2>&1 &
fi
pid=$!

stored=$WINEPREFIX/drive_c/ProgramData/tarnwick/gamepath
for _ in $(seq 200); do [ -s "$stored" ] && break; sleep 0.1; done
[ -s "$stored" ] || { echo "gamepath was not written"; cat "$tmp/out"; exit 1; }
printf '%s' "$game" | cmp - "$stored" || { echo "gamepath differs:"; od -c "$stored"; exit 1; }

for part in tarnwick tarnwick/Addon tarnwick/Fonts Interface Interface/Addons Fonts; do
  [ -d "$WINEPREFIX/drive_c/Games/World of Warcraft/_classic_/$part" ] || { echo "missing $part"; exit 1; }
done

sleep 1
kill -0 "$pid" 2>/dev/null || { echo "the program did not keep running"; cat "$tmp/out"; exit 1; }
echo "started, stored the game folder, and kept running"
