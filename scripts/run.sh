#!/usr/bin/env bash
# Installs what the program needs, builds it, and starts it in a sandbox: local
# HTTPS mirrors and an update server holding sample packs, and a throwaway Wine
# prefix whose registry names a sample game folder. The real mirrors are out of
# reach from most machines; this build's settings point at the sandbox, while
# the product build (build/) keeps its real defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

port=47443
build=build-sandbox
# The sandbox's own release key pair, made once: the build carries its public
# half and the sandbox's update server signs its manifest with the private one.
key=$build/sandbox-release-key.pem
mkdir -p "$build"
[ -f "$key" ] || openssl genpkey -algorithm ed25519 -out "$key"
public=$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | base64 -w0)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DTARNWICK_UPDATE_SERVER="https://localhost:$port" \
  -DTARNWICK_SOURCE_HOSTS="gitee.localhost:$port;github.localhost:$port" \
  -DTARNWICK_CA_FILE="$PWD/$build/sandbox-ca.pem" \
  -DTARNWICK_UPDATE_KEYS="$public"
cmake --build "$build" -j"$(nproc)" --target tarnwick tarnwick-cmd tarnwick-sandbox screenshot

sandbox=("$build/tests/tarnwick-sandbox" "$build/src/tarnwick" "$build/sandbox-ca.pem" "$port" "$build/sandbox" "$key")
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "${sandbox[@]}"
fi

echo "No display here: running the sandbox under Xvfb and saving a picture of the window to sandbox.png."
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  "$@" & pid=$!
  sleep 10
  '"$build"'/tests/screenshot sandbox.png
  kill -TERM "$pid"; wait "$pid" || true
' sandbox "${sandbox[@]}"
echo "Saved sandbox.png"
