#!/usr/bin/env bash
# Makes the players' zip and installer: dist/tarnwick-<version>-win64.zip and
# dist/tarnwick-<version>-setup.exe (NSIS, per user), both holding
# tarnwick.exe, the Qt plugins it loads at run time (as Qt's own deployment
# tool picks them for a Widgets program: the platform, the native style, the
# image formats), and every DLL these import (found by walking the PE
# imports, not by a hand list). Builds the Windows program first when
# build-windows/ holds none.
#
# Signs tarnwick.exe, the installer and its uninstaller with Authenticode
# (osslsigncode) when given a code-signing certificate:
#   TARNWICK_SIGN_PKCS12     the certificate, its key and its chain (a .p12 / .pfx file)
#   TARNWICK_SIGN_PASSWORD   the file's password (passed to osslsigncode through a
#                            private file, never on a command line)
#   TARNWICK_SIGN_TIMESTAMP  optional: an RFC 3161 timestamp server's address, so
#                            that signatures outlive the certificate
# Without TARNWICK_SIGN_PKCS12 it packages unsigned and says so.
set -euo pipefail
# A certificate named from where the script was called.
[ -z "${TARNWICK_SIGN_PKCS12:-}" ] || export TARNWICK_SIGN_PKCS12="$(realpath -m "$TARNWICK_SIGN_PKCS12")"
cd "$(dirname "$0")/.."
build=build-windows
objdump=x86_64-w64-mingw32-objdump

[ -f "$build/src/tarnwick.exe" ] && [ -f "$build/kit" ] && [ -f "$build/installer.nsi" ] || bash scripts/build-windows.sh
kit=$(cat "$build/kit")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name="tarnwick-$version-win64"
stage=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name"

# sign FILE: signs FILE in place; a no-op when packaging unsigned.
signing=
if [ -n "${TARNWICK_SIGN_PKCS12:-}" ]; then
  [ -f "$TARNWICK_SIGN_PKCS12" ] || { echo "package-windows.sh: no certificate at $TARNWICK_SIGN_PKCS12" >&2; exit 1; }
  command -v osslsigncode >/dev/null || { echo "package-windows.sh: osslsigncode is missing (scripts/install-deps.sh)" >&2; exit 1; }
  signing=1
  (umask 077 && printf '%s' "${TARNWICK_SIGN_PASSWORD:-}" > "$stage/password")
  product=$(sed -n 's/^set(TARNWICK_PRODUCT "\(.*\)")$/\1/p' CMakeLists.txt)
  homepage=$(sed -n 's/^TARNWICK_HOMEPAGE:STRING=//p' "$build/CMakeCache.txt")
  export TARNWICK_SIGN_PASSFILE="$stage/password" TARNWICK_SIGN_NAME="$product" TARNWICK_SIGN_URL="$homepage"
  # The same command signs the uninstaller from within makensis.
  cat > "$stage/sign.sh" <<'SIGN'
#!/usr/bin/env bash
set -euo pipefail
timestamp=()
[ -z "${TARNWICK_SIGN_TIMESTAMP:-}" ] || timestamp=(-ts "$TARNWICK_SIGN_TIMESTAMP")
rm -f "$1.signed"
osslsigncode sign -pkcs12 "$TARNWICK_SIGN_PKCS12" -readpass "$TARNWICK_SIGN_PASSFILE" -h sha256 \
  -n "$TARNWICK_SIGN_NAME" -i "$TARNWICK_SIGN_URL" "${timestamp[@]}" -in "$1" -out "$1.signed" >/dev/null
mv -f "$1.signed" "$1"
SIGN
  echo "package-windows.sh: signing with $TARNWICK_SIGN_PKCS12" >&2
else
  echo "package-windows.sh: no TARNWICK_SIGN_PKCS12, so tarnwick.exe, the installer and the uninstaller are NOT signed" >&2
fi
sign() { [ -z "$signing" ] || bash "$stage/sign.sh" "$1"; }

cp "$build/src/tarnwick.exe" "$stage/$name/"
x86_64-w64-mingw32-strip "$stage/$name/tarnwick.exe"
sign "$stage/$name/tarnwick.exe"
# Qt loads these by name at run time, so no import table shows them: the
# windows platform, the windowsvista style (without it every control is drawn
# in the classic look) and every image format the kit has (the window icon
# is an .ico file).
plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll)
for f in "$kit"/plugins/imageformats/*.dll; do plugins+=("imageformats/$(basename "$f")"); done
for plugin in "${plugins[@]}"; do
  [ -f "$kit/plugins/$plugin" ] || { echo "package-windows.sh: the kit has no $plugin" >&2; exit 1; }
  mkdir -p "$stage/$name/$(dirname "$plugin")"
  cp "$kit/plugins/$plugin" "$stage/$name/$plugin"
done

# Every DLL the kit holds that one of the files imports, and theirs in turn;
# a name the kit does not hold is Windows' own.
declare -A kitDll=()
for f in "$kit"/bin/*.dll; do kitDll[$(basename "${f,,}")]=$f; done
queue=("$stage/$name/tarnwick.exe")
for plugin in "${plugins[@]}"; do queue+=("$stage/$name/$plugin"); done
declare -A seen=()
system=()
while ((${#queue[@]})); do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  while read -r dll; do
    key=${dll,,}
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=1
    if [ -n "${kitDll[$key]:-}" ]; then
      cp "${kitDll[$key]}" "$stage/$name/"
      queue+=("$stage/$name/$(basename "${kitDll[$key]}")")
    else
      system+=("$dll")
    fi
  done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done

mkdir -p dist
rm -f "dist/$name.zip"
(cd "$stage" && zip -qr -9 - "$name") > "dist/$name.zip"
echo "Windows' own DLLs it imports: $(printf '%s ' "${system[@]}" | tr '[:upper:]' '[:lower:]')" >&2
unzip -l "dist/$name.zip" >&2

# The installer holds the same files. Its uninstaller removes exactly these,
# listed here from the folder, so that nothing else in the install folder is
# lost.
setup="tarnwick-$version-setup.exe"
: > "$stage/files.nsh"
: > "$stage/remove.nsh"
while read -r folder; do
  inside=${folder#"$stage/$name"}
  printf 'SetOutPath "$INSTDIR%s"\n' "${inside//\//\\}" >> "$stage/files.nsh"
  for file in "$folder"/*; do
    [ -f "$file" ] || continue
    printf 'File "%s"\n' "$(realpath "$file")" >> "$stage/files.nsh"
    printf 'Delete "$INSTDIR%s\\%s"\n' "${inside//\//\\}" "$(basename "$file")" >> "$stage/remove.nsh"
  done
done < <(find "$stage/$name" -type d | sort)
echo 'SetOutPath "$INSTDIR"' >> "$stage/files.nsh"
# Folders after their files, the deepest first.
find "$stage/$name" -mindepth 1 -type d | sort -r | while read -r folder; do
  inside=${folder#"$stage/$name"}
  printf 'RMDir "$INSTDIR%s"\n' "${inside//\//\\}" >> "$stage/remove.nsh"
done
signer=()
[ -z "$signing" ] || signer=(-DSIGN="bash \"$stage/sign.sh\"")
makensis -V2 -INPUTCHARSET UTF8 -DFILES="$stage/files.nsh" -DREMOVE="$stage/remove.nsh" \
  -DSIZE_KB="$(du -sk "$stage/$name" | cut -f1)" -DICON="$(realpath resources/tarnwick-exe.ico)" \
  -DOUTFILE="$(realpath dist)/$setup" "${signer[@]}" "$build/installer.nsi" >&2
sign "dist/$setup"
echo "dist/$setup"
echo "dist/$name.zip"
