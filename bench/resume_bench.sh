#!/usr/bin/env bash
# A download resumed from a staged partial file, measured next to the same download made whole.
# Usage: bench/resume_bench.sh [rounds, default 3] [nginx limit_rate, default 0 (none), e.g. 8m]
#
# Release 1 holds one object of 64 MiB (noise). "whole": a fresh installation downloads it.
# "resumed": the staging folder already holds its first half, as an interrupted run leaves it;
# the patcher asks for the rest with a Range request, checks the whole file's digest once the
# rest is in (a resumed file whose start is wrong is fetched whole again), and installs. Prints
# the median wall and processor seconds of each.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
root=$(valmorine_root)
cd "$root"
valmorine_install_packages time bc
rounds=${1:-3}
rate=${2:-0}
build=$root/build/test
work=$root/build/bench-resume
builder=$root/build/builder-linux/valmorine-builder

valmorine_build_for_bench

publication=$work/publication
client=$work/client
rm -rf "$work"; mkdir -p "$work"
python3 - "$client" <<'PY'
import os, random, sys
folder = sys.argv[1]
random.seed(31)
os.makedirs(os.path.join(folder, "data"))
open(os.path.join(folder, "metin2client.exe"), "wb").write(b"client")
with open(os.path.join(folder, "data/big.bin"), "wb") as out:
    for _ in range(64):
        out.write(random.randbytes(1 << 20))
PY
"$builder" release --client "$client" --publication "$publication" \
  --private-key tests/keys/test-private.pem --sequence 1 --release-id bench-1 --label Bench \
  --min-patcher-version 6 --allow-test-key-for-tests >/dev/null
stage=stage/$(sha256sum "$publication/manifest.rpm" | cut -d' ' -f1)

tests/doubles/nginx/serve.sh start "$work/nginx" "$publication" "" "$rate"
port=$(cat "$work/nginx/port")
valmorine_start_wine "$build/wineprefix"
trap 'tests/doubles/nginx/serve.sh stop "$work/nginx"; valmorine_stop_wine' EXIT

installation=$work/installation
# One install; prints "<seconds> <cpu seconds>".
install_once() {  # whole|resumed
  rm -rf "$installation"; mkdir -p "$installation/.valmorine"
  cp "$build/bin/ValmorinePatcher.exe" "$installation/"
  printf 'url=http://127.0.0.1:%s/\ndevelopment=1\n' "$port" > "$installation/valmorine.ini"
  if [ "$1" = resumed ]; then
    mkdir -p "$installation/.valmorine/$stage/data"
    head -c $((32 << 20)) "$client/data/big.bin" > "$installation/.valmorine/$stage/data/big.bin"
  fi
  sync
  /usr/bin/time -f '%e %U %S' -o "$work/run.time" \
    sh -c "cd '$installation' && '$build/wine-run' ValmorinePatcher.exe --update-only"
  cmp -s "$installation/data/big.bin" "$client/data/big.bin" || { echo "not installed" >&2; exit 1; }
  local wall user system
  read -r wall user system < "$work/run.time"
  echo "$wall $(echo "$user + $system" | bc)"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); nginx limit_rate $rate"
for mode in whole resumed; do
  : > "$work/$mode.times"
  for _ in $(seq "$rounds"); do install_once "$mode" >> "$work/$mode.times"; done
  echo "$mode: wall $(cut -d' ' -f1 "$work/$mode.times" | median) s, processor $(cut -d' ' -f2 "$work/$mode.times" | median) s"
done
