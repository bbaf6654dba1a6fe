#!/usr/bin/env bash
# The patcher's peak memory against servers that never end their header block.
# Usage: bench/hostile_memory.sh [patcher.exe, default the test build's] [modes]
#   modes: a subset of "endless_headers endless_same endless_line" (default all three)
#
# For each hostile answer (header lines without end; one header over and over, as fast as the
# patcher takes it; one header line that never ends), on the
# manifest and on an object of an otherwise honest release, runs `--update-only` under Wine
# and reports its wall time and the peak resident memory of the Wine process (the patcher's
# own process, as Linux counts it, /usr/bin/time's maximum resident set). The goal: under
# 256 MiB whatever a server sends.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
root=$(valmorine_root)
cd "$root"
valmorine_install_packages time

build=$root/build/test
patcher=${1:-$build/bin/ValmorinePatcher.exe}
modes=${2:-endless_headers endless_same endless_line}
work=$root/build/bench-hostile
builder=$root/build/builder-linux/valmorine-builder
rm -rf "$work"; mkdir -p "$work/client/data"
head -c 300000 /dev/urandom > "$work/client/data/pack.bin"
printf 'client' > "$work/client/metin2client.exe"
"$builder" release --client "$work/client" --publication "$work/publication" \
  --private-key tests/keys/test-private.pem --sequence 1 --release-id hostile-1 --label Hostile \
  --min-patcher-version 6 --allow-test-key-for-tests >/dev/null
object=$(sha256sum "$work/client/data/pack.bin" | cut -c1-64)
client_object=$(sha256sum "$work/client/metin2client.exe" | cut -c1-64)

valmorine_start_wine "$build/wineprefix"
server_pid=
stop_server() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; server_pid=; rm -f "$work/port"; }
trap 'stop_server; valmorine_stop_wine' EXIT

run_case() {  # name, script JSON
  local name=$1 script=$2
  printf '%s' "$script" > "$work/script.json"
  rm -f "$work/port"
  python3 tests/doubles/update_server.py --script "$work/script.json" --port-file "$work/port" \
    --log "$work/requests.jsonl" --errors "$work/errors.txt" &
  server_pid=$!
  while [ ! -s "$work/port" ]; do sleep 0.05; done
  local installation=$work/installation
  rm -rf "$installation"; mkdir -p "$installation"
  cp "$patcher" "$installation/ValmorinePatcher.exe"
  printf 'url=http://127.0.0.1:%s/\ndevelopment=1\n' "$(cat "$work/port")" > "$installation/valmorine.ini"
  /usr/bin/time -f '%e %M' -o "$work/time" \
    sh -c "cd '$installation' && '$build/wine-run' ValmorinePatcher.exe --update-only" || true
  read -r seconds kib < <(tail -n 1 "$work/time")
  printf '%-34s %7.1f s  peak %7.1f MiB  %s\n' "$name" "$seconds" "$(echo "$kib / 1024" | bc -l)" \
    "$(cat "$installation/.valmorine/operation-error.txt" 2>/dev/null || echo '(no failure)')"
  stop_server
}

honest='"/manifest.rpm": [{"body_file": "publication/manifest.rpm"}], "/manifest.sig": [{"body_file": "publication/manifest.sig"}], "/objects/'$client_object'": [{"body_file": "publication/objects/'$client_object'"}]'
echo "Patcher: $patcher"
for mode in $modes; do
  run_case "manifest, $mode" '{"/manifest.rpm": [{"'$mode'": true}]}'
  run_case "object, $mode" '{'"$honest"', "/objects/'$object'": [{"'$mode'": true}]}'
done
