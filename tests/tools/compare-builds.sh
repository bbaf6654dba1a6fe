#!/usr/bin/env bash
# Publishes the same inputs with the Linux and the Windows build of the publishing tool and
# compares the results: every deterministic file identical, and each build's signatures
# verified by both builds.
# Usage: compare-builds.sh LINUX_TOOL WINDOWS_TOOL WINE_RUN PATCHER_EXE SOURCE_DIR
set -euo pipefail
linux_tool=$1 windows_tool=$2 wine_run=$3 patcher=$4 source=$5
if [ ! -x "$linux_tool" ]; then
  echo "Linux build of the tool missing: $linux_tool (scripts/test builds it)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
key=$source/tests/keys/test-private.pem
public_key=$(tr -d '\n' <"$source/tests/keys/test-public.hex")

mkdir -p "$work/client/data/maps" "$work/client/Sound"
printf 'engine' >"$work/client/metin2client.exe"
head -c 300000 /dev/urandom >"$work/client/data/maps/big.pack"
printf '' >"$work/client/data/empty.txt"
printf 'old' >"$work/client/Sound/old.wav"
printf 'VALMORINE-CONTENT\t1\nNEWS\tServeur ouvert\nCOMMUNITY\thttps://forum.example.org/\n' >"$work/launcher.txt"

# The Windows tool takes Windows paths: Wine maps the Unix root to drive Z:.
tool() {
  local side=$1
  shift
  if [ "$side" = linux ]; then "$linux_tool" "$@"; else "$wine_run" "$windows_tool" "$@" | tr -d '\r'; fi
}
path() { if [ "$1" = linux ]; then echo "$2"; else echo "Z:$2"; fi; }

for side in linux windows; do
  cp -a "$work/client" "$work/client-$side"
  p() { path "$side" "$1"; }
  tool "$side" release --client "$(p "$work/client-$side")" --publication "$(p "$work/pub-$side")" \
    --private-key "$(p "$key")" --sequence 1 --release-id r1 --label Premiere --min-patcher-version 1 --allow-test-key-for-tests
  rm "$work/client-$side/Sound/old.wav"
  tool "$side" release --client "$(p "$work/client-$side")" --publication "$(p "$work/pub-$side")" \
    --private-key "$(p "$key")" --sequence 2 --release-id r2 --label Seconde --min-patcher-version 1 --allow-test-key-for-tests
  tool "$side" self --executable "$(p "$patcher")" --publication "$(p "$work/pub-$side")" \
    --private-key "$(p "$key")" --allow-test-key-for-tests >/dev/null
  tool "$side" content --launcher "$(p "$work/launcher.txt")" --publication "$(p "$work/pub-$side")" \
    --allow-test-key-for-tests
  tool "$side" export-config --output "$(p "$work/valmorine-$side.ini")" \
    --url https://patch.example.org/ --public-key "$public_key" --auth-host 10.0.0.2 \
    --allow-test-key-for-tests
done

diff -r --exclude='*.sig' "$work/pub-linux" "$work/pub-windows"
diff "$work/valmorine-linux.ini" "$work/valmorine-windows.ini"
grep -q '^DELETE	Sound/old.wav	' "$work/pub-linux/manifest.rpm"
for signature in manifest.sig self.sig; do
  if cmp -s "$work/pub-linux/$signature" "$work/pub-windows/$signature"; then
    echo "$signature identical on both sides: signatures must be randomised" >&2
    exit 1
  fi
done
for publication in linux windows; do
  for side in linux windows; do
    tool "$side" verify --publication "$(path "$side" "$work/pub-$publication")" --public-key "$public_key"
  done
done
echo "Linux and Windows builds publish identical files"
