#!/usr/bin/env bash
# Makes the players' zip: dist/tarnwick-<version>-win64.zip holding
# tarnwick.exe, every DLL it loads (found by walking the PE imports from the
# program and the Qt platform plugin, not by a hand list), and
# platforms/qwindows.dll. Builds the Windows program first when
# build-windows/ holds none.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-windows
objdump=x86_64-w64-mingw32-objdump

[ -f "$build/src/tarnwick.exe" ] && [ -f "$build/kit" ] || bash scripts/build-windows.sh
kit=$(cat "$build/kit")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name="tarnwick-$version-win64"
stage=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name/platforms"
cp "$build/src/tarnwick.exe" "$stage/$name/"
cp "$kit/plugins/platforms/qwindows.dll" "$stage/$name/platforms/"
x86_64-w64-mingw32-strip "$stage/$name/tarnwick.exe"

# Every DLL the kit holds that one of the files imports, and theirs in turn;
# a name the kit does not hold is Windows' own.
declare -A kitDll=()
for f in "$kit"/bin/*.dll; do kitDll[$(basename "${f,,}")]=$f; done
queue=("$stage/$name/tarnwick.exe" "$stage/$name/platforms/qwindows.dll")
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
echo "dist/$name.zip"
