#!/usr/bin/env bash
# Downloads several at a time through a player's line: the real patcher against nginx behind
# the slow-line double (tests/doubles/slow_line.py: a round trip, and one bandwidth that all
# connections share).
# Usage: bench/parallel_bench.sh [round trip ms, default 50] [rate bytes/s, default 10000000,
#                                 0 for none] [rounds, default 2] [scenarios, default "fresh packs"]
#   fresh  a fresh install of a client of 600 files, about 80 MB, against curl fetching the
#          same objects through the same line over as many connections (--parallel-max 6);
#   packs  an update of 5 packs of 8 MiB, each changed in 40 scattered places, with the block
#          maps published ("maps") and with blocks/ moved away ("whole").
# With VALMORINE_BENCH_PATCHER=<exe> (another build's ValmorinePatcher.exe) that patcher is
# measured too, in the same rounds, as "other".
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
root=$(valmorine_root)
cd "$root"
valmorine_install_packages curl time bc
round_trip=${1:-50}
rate=${2:-10000000}
rounds=${3:-2}
scenarios=${4:-fresh packs}
build=$root/build/test
work=$root/build/bench-parallel
builder=$root/build/builder-linux/valmorine-builder

valmorine_build_for_bench
mkdir -p "$work"
patchers=(this)
cp "$build/bin/ValmorinePatcher.exe" "$work/this.exe"
if [ -n "${VALMORINE_BENCH_PATCHER:-}" ]; then
  cp "$VALMORINE_BENCH_PATCHER" "$work/other.exe"
  patchers+=(other)
fi

publish() {  # client publication sequence
  "$builder" release --client "$1" --publication "$2" --private-key tests/keys/test-private.pem \
    --sequence "$3" --release-id "bench-$3" --label Bench --min-patcher-version 6 \
    --allow-test-key-for-tests >/dev/null
}

# Clients, from one seeded generator: release 1 of each scenario, and release 2 of the packs.
if [ ! -f "$work/made" ]; then
  rm -rf "$work/fresh-client" "$work/packs-1" "$work/packs-2"
  python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
random.seed(31)
def write(folder, name, data):
    path = os.path.join(work, folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)
weights = [random.uniform(0.2, 1.8) for _ in range(600)]
scale = 80_000_000 / sum(weights)
for i, weight in enumerate(weights):
    write("fresh-client", f"data/pack{i // 50:02d}/file{i:04d}.bin", random.randbytes(int(weight * scale)))
for release in ("packs-1", "packs-2"):
    write(release, "metin2client.exe", b"client")
for k in range(5):
    pack = bytearray(random.randbytes(8 << 20))
    write("packs-1", f"data/pack{k}.bin", pack)
    for i in range(40):
        at = random.randrange(0, len(pack) - 4096)
        pack[at:at + 2048] = random.randbytes(2048)
    write("packs-2", f"data/pack{k}.bin", pack)
PY
  publish "$work/fresh-client" "$work/fresh-publication" 1
  publish "$work/packs-1" "$work/packs-publication" 1
  # The signed state of packs release 1, as the patcher writes it after installing it.
  { od -An -v -tx1 "$work/packs-publication/manifest.sig" | tr -d ' \n'; printf '\n'
    cat "$work/packs-publication/manifest.rpm"; } > "$work/packs-installed-1.rpm"
  publish "$work/packs-2" "$work/packs-publication" 2
  touch "$work/made"
fi

valmorine_start_wine "$build/wineprefix"
line_port_file=$work/line/port
stop_all() {
  rm -f "$line_port_file"
  tests/doubles/nginx/serve.sh stop "$work/nginx" || true
  valmorine_stop_wine
}
trap stop_all EXIT

serve() {  # publication: nginx on loopback, the slow line in front of it
  rm -f "$line_port_file"; sleep 1
  tests/doubles/nginx/serve.sh start "$work/nginx" "$1"
  mkdir -p "$work/line"
  python3 tests/doubles/slow_line.py --upstream "127.0.0.1:$(cat "$work/nginx/port")" \
    --round-trip-ms "$round_trip" --rate "$rate" --port-file "$line_port_file" >/dev/null 2>&1 &
  while [ ! -s "$line_port_file" ]; do sleep 0.1; done
  url="http://127.0.0.1:$(cat "$line_port_file")/"
}

installation=$work/installation
run_patcher() {  # exe -> "<seconds> <transferred>"
  cp "$work/$1.exe" "$installation/ValmorinePatcher.exe"
  printf 'url=%s\ndevelopment=1\n' "$url" > "$installation/valmorine.ini"
  sync
  /usr/bin/time -f '%e' -o "$work/run.time" \
    sh -c "cd '$installation' && '$build/wine-run' ValmorinePatcher.exe --update-only"
  echo "$(cat "$work/run.time") $(sed -n 's/.*"transferred":\([0-9]*\).*/\1/p' "$installation/.valmorine/result.json")"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "line: round trip $round_trip ms, rate $rate B/s; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for scenario in $scenarios; do
  declare -A times=()
  if [ "$scenario" = fresh ]; then
    serve "$work/fresh-publication"
    config=$work/curl.config; : > "$config"
    for object in "$work/fresh-publication"/objects/*; do
      printf 'url = "%sobjects/%s"\noutput = "/dev/null"\n' "$url" "$(basename "$object")" >> "$config"
    done
    for ((round = 0; round < rounds; round++)); do
      /usr/bin/time -f '%e' -o "$work/curl.time" curl -s --parallel --parallel-max 6 -K "$config"
      times[curl]+="$(cat "$work/curl.time") "
      for patcher in "${patchers[@]}"; do
        rm -rf "$installation"; mkdir -p "$installation"
        read -r seconds bytes < <(run_patcher "$patcher")
        times[$patcher]+="$seconds "
      done
    done
    c=$(printf '%s\n' ${times[curl]} | median)
    echo "fresh: curl --parallel-max 6 ${times[curl]}(median $c)"
    for patcher in "${patchers[@]}"; do
      p=$(printf '%s\n' ${times[$patcher]} | median)
      printf '  %-5s %s(median %s, %.2f x curl; %s bytes)\n' "$patcher" "${times[$patcher]}" "$p" \
        "$(echo "$p / $c" | bc -l)" "$bytes"
    done
  else
    serve "$work/packs-publication"
    for ((round = 0; round < rounds; round++)); do
      for patcher in "${patchers[@]}"; do
        for mode in maps whole; do
          [ "$mode" = whole ] && mv "$work/packs-publication/blocks" "$work/packs-publication/blocks.off"
          rm -rf "$installation"; cp -r "$work/packs-1" "$installation"
          mkdir -p "$installation/.valmorine"; cp "$work/packs-installed-1.rpm" "$installation/.valmorine/installed.rpm"
          read -r seconds bytes < <(run_patcher "$patcher")
          [ "$mode" = whole ] && mv "$work/packs-publication/blocks.off" "$work/packs-publication/blocks"
          times[$patcher-$mode]+="$seconds "
          times[$patcher-$mode-bytes]=$bytes
          [ "$patcher-$mode" = this-maps ] && grep -h "Transfert" "$installation/.valmorine/patcher.log" | tail -1 | sed 's/^/    log: /' >&2
        done
      done
    done
    for patcher in "${patchers[@]}"; do
      m=$(printf '%s\n' ${times[$patcher-maps]} | median)
      w=$(printf '%s\n' ${times[$patcher-whole]} | median)
      printf 'packs %-5s maps %s(median %s, %s bytes)  whole %s(median %s, %s bytes)  maps / whole %.2f\n' \
        "$patcher" "${times[$patcher-maps]}" "$m" "${times[$patcher-maps-bytes]}" "${times[$patcher-whole]}" "$w" \
        "${times[$patcher-whole-bytes]}" "$(echo "$m / $w" | bc -l)"
    done
  fi
  unset times
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$installation"
