#!/usr/bin/env bash
# Writes the update manifest of a new release and its signature, ready to be
# put on the update server as updater.txt and updater.sig:
#
#   bash scripts/sign-update.sh TARNWICK_EXE VERSION DOWNLOAD_ADDRESS PRIVATE_KEY [FOLDER]
#
# TARNWICK_EXE is the new tarnwick.exe, byte for byte as it will be served at
# DOWNLOAD_ADDRESS; VERSION the version it reports; PRIVATE_KEY the release
# key's private half (a PEM file made by `openssl genpkey -algorithm ed25519`),
# which never goes onto the server. FOLDER (default dist/) receives updater.txt
# and updater.sig. The signature is checked against the key's public half
# before the script ends, and the public key is printed, to be compared with
# the one the release's predecessor carries (keys/update-keys.txt).
set -euo pipefail

if [ $# -lt 4 ] || [ $# -gt 5 ]; then
  echo "usage: sign-update.sh TARNWICK_EXE VERSION DOWNLOAD_ADDRESS PRIVATE_KEY [FOLDER]" >&2
  exit 2
fi
exe=$1 version=$2 address=$3 key=$4 folder=${5:-dist}
fail() { echo "sign-update.sh: $*" >&2; exit 1; }

[ -f "$exe" ] || fail "no file $exe"
[ -f "$key" ] || fail "no private key $key"
# "#" cuts the manifest into its fields, and a line end would become part of one.
for part in "$version" "$address"; do
  case $part in
    *'#'* | *$'\n'* | *$'\r'* | '') fail "'$part' may neither be empty nor hold '#' or a line end" ;;
  esac
done
case $address in
  https://*) ;;
  *) echo "sign-update.sh: the download address is not https; the signed digests still vouch for the build" >&2 ;;
esac
# A key kept under a passphrase is asked for it once.
passin=()
if grep -q 'ENCRYPTED PRIVATE KEY' "$key"; then
  read -rsp "passphrase of $key: " SIGN_UPDATE_PASSPHRASE < /dev/tty
  echo >&2
  export SIGN_UPDATE_PASSPHRASE
  passin=(-passin env:SIGN_UPDATE_PASSPHRASE)
fi
openssl pkey -in "$key" "${passin[@]}" -noout -text 2>/dev/null | grep -q '^ED25519 Private-Key' ||
  fail "$key is not an Ed25519 private key, or the passphrase is wrong"

md5=$(openssl dgst -md5 -r "$exe" | cut -d' ' -f1 | tr '[:lower:]' '[:upper:]')
sha256=$(openssl dgst -sha256 -r "$exe" | cut -d' ' -f1 | tr '[:upper:]' '[:lower:]')
mkdir -p "$folder"
manifest=$folder/updater.txt
signature=$folder/updater.sig
# No line end after the last field: it would belong to the digest.
printf 'tarnwick#zurivovizizudov#%s#%s#%s#sha256=%s' "$version" "$address" "$md5" "$sha256" > "$manifest"

work=$(mktemp -d "${TMPDIR:-/tmp}/sign-update.XXXXXX")
trap 'rm -rf "$work"' EXIT
openssl pkeyutl -sign -rawin -inkey "$key" "${passin[@]}" -in "$manifest" -out "$work/signature"
[ "$(wc -c < "$work/signature")" -eq 64 ] || fail "the signature is not 64 bytes"
base64 -w0 "$work/signature" > "$signature"
echo >> "$signature"

openssl pkey -in "$key" "${passin[@]}" -pubout -out "$work/public.pem"
openssl pkeyutl -verify -rawin -pubin -inkey "$work/public.pem" -in "$manifest" -sigfile "$work/signature" >/dev/null ||
  fail "the signature does not verify"
public=$(openssl pkey -pubin -in "$work/public.pem" -outform DER | tail -c 32 | base64 -w0)
echo "signed with the release key $public" >&2
echo "$manifest"
echo "$signature"
