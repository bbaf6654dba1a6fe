#!/usr/bin/env bash
# Updates with and without block maps, side by side in one run: the real patcher against nginx.
# Usage: bench/delta_bench.sh [rounds, default 3] [nginx limit_rate, default 0 (none), e.g. 10m]
#                             [scenarios, default "pack unchanged rewritten small"]
#
# Release 1 holds a 256 MiB pack, a 128 MiB file, a 2 MiB file and a small text, all bytes that
# look compressed. Each later release changes one thing against release 1:
#   pack       1 % of the pack rewritten in 40 scattered runs, plus 1000 bytes inserted at a
#              third, which shifts everything after it;
#   unchanged  only the small text (the large files are not in the plan at all);
#   rewritten  the 128 MiB file replaced by other bytes (nothing to reuse);
#   small      the 2 MiB file with one 20 KB run rewritten.
# For each, an installation of release 1 is updated by the real ValmorinePatcher.exe
# (--update-only), with the maps published ("delta") and with blocks/ moved away so that every
# map is a 404 ("whole", what the patcher did before maps), alternately, `rounds` times; the
# medians of the wall times and the bytes the patcher reports as transferred are printed.
# VALMORINE_BENCH_PATCHER=<exe> measures that ValmorinePatcher.exe (another build's) instead.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
root=$(valmorine_root)
cd "$root"
rounds=${1:-3}
rate=${2:-0}
scenarios=${3:-pack unchanged rewritten small}
build=$root/build/test
work=$root/build/bench-delta
builder=$root/build/builder-linux/valmorine-builder

valmorine_build_for_bench
patcher_exe=${VALMORINE_BENCH_PATCHER:-$build/bin/ValmorinePatcher.exe}

publication=$work/publication
client=$work/client
base=$work/release-1
rm -rf "$work"; mkdir -p "$work"

# Release 1, and the changes of the later ones, from one seeded generator.
python3 - "$base" <<'PY'
import os, random, sys
folder = sys.argv[1]
random.seed(25)
def noise(n):  # randbytes takes at most 2^31 bits at once
    return b"".join(random.randbytes(min(1 << 20, n - i)) for i in range(0, n, 1 << 20))
def write(name, data):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)
write("metin2client.exe", b"client")
write("data/pack.bin", noise(256 << 20))
write("data/rewrite.bin", noise(128 << 20))
write("data/small.bin", noise(2 << 20))
write("data/notes.txt", b"notes v1\n")
PY

publish() {  # sequence
  "$builder" release --client "$client" --publication "$publication" \
    --private-key tests/keys/test-private.pem --sequence "$1" --release-id "bench-$1" --label Bench \
    --min-patcher-version 6 --allow-test-key-for-tests >/dev/null
}

# The client of a scenario: release 1 with one change.
make_client() {  # scenario
  rm -rf "$client"; cp -r "$base" "$client"
  python3 - "$client" "$1" <<'PY'
import os, random, sys
folder, scenario = sys.argv[1], sys.argv[2]
random.seed(99)
def path(name): return os.path.join(folder, name)
if scenario == "pack":
    data = bytearray(open(path("data/pack.bin"), "rb").read())
    run = len(data) // 4000
    for i in range(40):
        at = (i * 2654435761) % (len(data) - run)
        data[at:at + run] = random.randbytes(run)
    data[len(data) // 3:len(data) // 3] = random.randbytes(1000)
    open(path("data/pack.bin"), "wb").write(data)
elif scenario == "unchanged":
    open(path("data/notes.txt"), "wb").write(b"notes v2\n")
elif scenario == "rewritten":
    open(path("data/rewrite.bin"), "wb").write(
        b"".join(random.randbytes(1 << 20) for _ in range(128)))
elif scenario == "small":
    data = bytearray(open(path("data/small.bin"), "rb").read())
    data[700000:720000] = random.randbytes(20000)
    open(path("data/small.bin"), "wb").write(data)
PY
}

rm -rf "$client"; cp -r "$base" "$client"
publish 1
# The signed state of release 1, as the patcher writes it after installing it.
state=$work/installed-1.rpm
{ od -An -v -tx1 "$publication/manifest.sig" | tr -d ' \n'; printf '\n'; cat "$publication/manifest.rpm"; } > "$state"

tests/doubles/nginx/serve.sh start "$work/nginx" "$publication" "" "$rate"
port=$(cat "$work/nginx/port")
valmorine_start_wine "$build/wineprefix"
trap 'tests/doubles/nginx/serve.sh stop "$work/nginx"; valmorine_stop_wine' EXIT

installation=$work/installation
# One update of a fresh copy of release 1; prints "<seconds> <cpu seconds> <transferred>": the
# processor time of the patcher's process (user and system) suffers less from a loaded machine
# than the wall time, and shows the work each way does.
update_once() {
  rm -rf "$installation"; cp -r "$base" "$installation"
  mkdir -p "$installation/.valmorine"
  cp "$state" "$installation/.valmorine/installed.rpm"
  cp "$patcher_exe" "$installation/ValmorinePatcher.exe"
  printf 'url=http://127.0.0.1:%s/\ndevelopment=1\n' "$port" > "$installation/valmorine.ini"
  sync
  /usr/bin/time -f '%e %U %S' -o "$work/run.time" \
    sh -c "cd '$installation' && '$build/wine-run' ValmorinePatcher.exe --update-only"
  local transferred
  transferred=$(sed -n 's/.*"transferred":\([0-9]*\).*/\1/p' "$installation/.valmorine/result.json")
  local wall user system
  read -r wall user system < "$work/run.time"
  echo "$wall $(echo "$user + $system" | bc) $transferred"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); nginx limit_rate $rate"
printf '%-10s %9s %9s %7s %9s %9s %7s %12s %12s\n' scenario "delta s" "whole s" ratio "delta cpu" "whole cpu" ratio \
  "delta bytes" "whole bytes"
sequence=1
for scenario in $scenarios; do
  sequence=$((sequence + 1))
  make_client "$scenario"
  publish "$sequence"
  delta_times=(); whole_times=(); delta_cpu=(); whole_cpu=(); delta_bytes=0; whole_bytes=0
  for ((round = 0; round < rounds; round++)); do
    for mode in delta whole; do
      # Alternate which goes first, so that neither always runs on a warmer cache.
      [ $((round % 2)) -eq 1 ] && mode=$([ "$mode" = delta ] && echo whole || echo delta)
      if [ "$mode" = whole ]; then mv "$publication/blocks" "$publication/blocks.off"; fi
      read -r seconds cpu bytes < <(update_once)
      if [ "$mode" = whole ]; then mv "$publication/blocks.off" "$publication/blocks"; fi
      if [ "$mode" = delta ]; then delta_times+=("$seconds"); delta_cpu+=("$cpu"); delta_bytes=$bytes
      else whole_times+=("$seconds"); whole_cpu+=("$cpu"); whole_bytes=$bytes; fi
    done
  done
  d=$(printf '%s\n' "${delta_times[@]}" | median)
  w=$(printf '%s\n' "${whole_times[@]}" | median)
  dc=$(printf '%s\n' "${delta_cpu[@]}" | median)
  wc=$(printf '%s\n' "${whole_cpu[@]}" | median)
  printf '%-10s %9s %9s %7.3f %9s %9s %7.3f %12s %12s\n' "$scenario" "$d" "$w" "$(echo "$d / $w" | bc -l)" \
    "$dc" "$wc" "$(echo "$dc / $wc" | bc -l)" "$delta_bytes" "$whole_bytes"
  echo "  rounds, wall: delta ${delta_times[*]}; whole ${whole_times[*]}"
  echo "  rounds, cpu:  delta ${delta_cpu[*]}; whole ${whole_cpu[*]}"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$installation"
