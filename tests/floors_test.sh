#!/usr/bin/env bash
# The house's floors: each folder of src/ includes only its own floor or lower
# ones, lowest first text, platform, diag, net, fs, app, then sync, fonts,
# selfupdate and tools side by side, ui, and main.cpp on top; cmd/ is a
# program of its own above app. The one exception is start-up's mirror
# detection (app/startup.cpp uses sync/mirror.h).
#   bash tests/floors_test.sh SRC_FOLDER
set -euo pipefail
src=$1
floor() {
  case $1 in
    text) echo 0 ;; platform) echo 1 ;; diag) echo 2 ;; net) echo 3 ;; fs) echo 4 ;; app) echo 5 ;;
    sync | fonts | selfupdate | tools) echo 6 ;; ui | cmd) echo 7 ;; *) echo 8 ;;
  esac
}
allowed=("app/startup.cpp includes sync/mirror.h")
status=0
while IFS= read -r file; do
  rel=${file#"$src"/}
  case $rel in */*) own=${rel%%/*} ;; *) own=main ;; esac
  while IFS= read -r included; do
    there=${included%%/*}
    [ "$there" != "$included" ] || continue # a generated header beside the file
    [ "$(floor "$there")" -gt "$(floor "$own")" ] || continue
    finding="$rel includes $included"
    if [[ " ${allowed[*]} " == *" $finding "* ]]; then continue; fi
    echo "$finding: a lower floor includes a higher one"
    status=1
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find "$src" \( -name '*.cpp' -o -name '*.h' -o -name '*.in' \) | sort)
[ "$status" = 0 ] && echo "every include runs to its own floor or a lower one"
exit "$status"
