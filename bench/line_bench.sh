#!/usr/bin/env bash
# The patcher on players' lines: the slow-line double (tests/doubles/slow_line.py) between the
# real ValmorinePatcher.exe and nginx, against curl through the same line, in one run.
# Usage: bench/line_bench.sh [connections, default 1] [lines, default all]
#   connections: how many connections curl may use (--parallel --parallel-max N): give the
#                number the patcher uses, so that both cross the line alike.
#   lines:       a space-separated subset of: loopback 10ms-100MB 50ms-unlimited 50ms-10MB 100ms-2MB
#                150ms-2MB
#
# Publishes, with the publishing tool:
#   fresh      600 files, about 80 MB, in 6 folders (sizes 0.2 to 1.8 times the mean);
#   fresh-150  its first 150 files (about 20 MB), for the slow lines of 2 MB/s, where the whole
#              client would take minutes per run;
#   packs      release 1: 5 packs of 8 MiB; release 2: each pack rewritten in 40 scattered runs
#              of 2 KiB (as a game update rewrites entries inside its packs), with block maps.
# For each line it measures, once each (wall times, so a loaded machine shows in them; the
# load average is printed):
#   the fresh install by the patcher (--update-only into an empty folder) and curl fetching
#     the same manifest, signature and objects through the same line;
#   the update of packs release 1 to 2 with the block maps, and without them (blocks/ moved
#     away, every map a 404).
# A line is a round trip (half of it added in each direction) and a rate in bytes per second
# shared by all connections (0: no cap); loopback is nginx directly.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
root=$(valmorine_root)
cd "$root"
valmorine_install_packages curl time bc

connections=${1:-1}
lines=${2:-loopback 10ms-100MB 50ms-unlimited 50ms-10MB 100ms-2MB 150ms-2MB}
build=$root/build/test
work=$root/build/bench-line
www=$work/www
builder=$root/build/builder-linux/valmorine-builder

valmorine_build_for_bench

publish() {  # client publication sequence
  "$builder" release --client "$1" --publication "$2" \
    --private-key tests/keys/test-private.pem --sequence "$3" --release-id "line-$3" --label Line \
    --min-patcher-version 6 --allow-test-key-for-tests >/dev/null
}

if [ ! -f "$www/packs/manifest.rpm" ]; then
  echo "Making the clients..."
  rm -rf "$work"; mkdir -p "$www"
  python3 - "$work" <<'PY'
import os, random, shutil, sys
work = sys.argv[1]
random.seed(31)
def noise(n):
    return b"".join(random.randbytes(min(1 << 20, n - i)) for i in range(0, n, 1 << 20))
def write(folder, name, data):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)
# The fresh client, and its first 150 files.
weights = [random.uniform(0.2, 1.8) for _ in range(600)]
scale = 80_000_000 / sum(weights)
for i, weight in enumerate(weights):
    name = f"data/pack{i // 100:02d}/file{i:05d}.bin"
    data = noise(int(weight * scale))
    write(os.path.join(work, "fresh"), name, data)
    if i < 150:
        write(os.path.join(work, "fresh-150"), name, data)
for folder in ("fresh", "fresh-150"):
    write(os.path.join(work, folder), "metin2client.exe", b"client")
# The packs, release 1 and release 2.
packs1 = os.path.join(work, "packs-1")
write(packs1, "metin2client.exe", b"client")
for p in range(5):
    write(packs1, f"data/pack{p}.epk", noise(8 << 20))
packs2 = os.path.join(work, "packs-2")
shutil.copytree(packs1, packs2)
for p in range(5):
    path = os.path.join(packs2, f"data/pack{p}.epk")
    data = bytearray(open(path, "rb").read())
    run = 2048
    for i in range(40):
        at = ((i * 2654435761 + p * 40503) % (len(data) // run - 1)) * run + 517
        data[at:at + run] = random.randbytes(run)
    open(path, "wb").write(data)
PY
  publish "$work/fresh" "$www/fresh" 1
  publish "$work/fresh-150" "$www/fresh-150" 1
  publish "$work/packs-1" "$www/packs" 1
  # The signed state of packs release 1, as the patcher writes it after installing it.
  { od -An -v -tx1 "$www/packs/manifest.sig" | tr -d ' \n'; printf '\n'; cat "$www/packs/manifest.rpm"; } \
    > "$work/packs-installed-1.rpm"
  publish "$work/packs-2" "$www/packs" 2
fi

tests/doubles/nginx/serve.sh start "$work/nginx" "$www"
nginx_port=$(cat "$work/nginx/port")
valmorine_start_wine "$build/wineprefix"
line_pid=
stop_line() { [ -n "$line_pid" ] && kill "$line_pid" 2>/dev/null && wait "$line_pid" 2>/dev/null; line_pid=; }
trap 'stop_line; tests/doubles/nginx/serve.sh stop "$work/nginx"; valmorine_stop_wine' EXIT

# Starts the line; sets `port` to where the patcher and curl connect.
start_line() {  # round trip ms, rate bytes/s
  rm -f "$work/line.port"
  python3 tests/doubles/slow_line.py --upstream "127.0.0.1:$nginx_port" --round-trip-ms "$1" --rate "$2" \
    --port-file "$work/line.port" >/dev/null &
  line_pid=$!
  while [ ! -s "$work/line.port" ]; do sleep 0.05; done
  port=$(cat "$work/line.port")
}

installation=$work/installation
# The patcher's --update-only in $installation against publication $1; prints its wall time.
run_patcher() {  # publication
  cp "$build/bin/ValmorinePatcher.exe" "$installation/"
  printf 'url=http://127.0.0.1:%s/%s/\ndevelopment=1\n' "$port" "$1" > "$installation/valmorine.ini"
  /usr/bin/time -f '%e' -o "$work/run.time" \
    sh -c "cd '$installation' && '$build/wine-run' ValmorinePatcher.exe --update-only" ||
    echo "patcher failed: $(cat "$installation/.valmorine/operation-error.txt" 2>/dev/null)" >&2
  tail -n 1 "$work/run.time"
}

fresh_install() {  # publication
  rm -rf "$installation"; mkdir -p "$installation"
  run_patcher "$1"
}

curl_fetch() {  # publication
  local config=$work/curl.config name
  : > "$config"
  for name in manifest.rpm manifest.sig; do
    printf 'url = "http://127.0.0.1:%s/%s/%s"\noutput = "/dev/null"\n' "$port" "$1" "$name" >> "$config"
  done
  for name in "$www/$1"/objects/*; do
    printf 'url = "http://127.0.0.1:%s/%s/objects/%s"\noutput = "/dev/null"\n' "$port" "$1" "$(basename "$name")" \
      >> "$config"
  done
  /usr/bin/time -f '%e' -o "$work/curl.time" curl -s --fail --parallel --parallel-max "$connections" -K "$config" 2>/dev/null
  tail -n 1 "$work/curl.time"
}

update_packs() {  # with|without
  rm -rf "$installation"; cp -r "$work/packs-1" "$installation"
  mkdir -p "$installation/.valmorine"
  cp "$work/packs-installed-1.rpm" "$installation/.valmorine/installed.rpm"
  [ "$1" = without ] && mv "$www/packs/blocks" "$www/packs/blocks.off"
  run_patcher packs
  # What the patcher chose and measured, on the error stream beside the table.
  grep -h '^Transfert' "$installation/.valmorine/patcher.log" 2>/dev/null | sed "s/^/  $1 maps: /" >&2 || true
  [ "$1" = without ] && mv "$www/packs/blocks.off" "$www/packs/blocks"
  return 0
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); curl connections: $connections"
printf '%-11s %-9s %10s %8s %7s %10s %10s %7s\n' line client "patcher s" "curl s" ratio "maps s" "no maps s" ratio
for line in $lines; do
  client=fresh
  case $line in
    loopback) port=$nginx_port ;;
    10ms-100MB) start_line 10 100000000 ;;
    50ms-unlimited) start_line 50 0 ;;
    50ms-10MB) start_line 50 10000000 ;;
    100ms-2MB) start_line 100 2000000; client=fresh-150 ;;
    150ms-2MB) start_line 150 2000000; client=fresh-150 ;;
    *) echo "unknown line $line" >&2; exit 64 ;;
  esac
  patcher_s=$(fresh_install "$client")
  curl_s=$(curl_fetch "$client")
  maps_s=-; whole_s=-; update_ratio=-
  if [ "$line" != 100ms-2MB ]; then
    maps_s=$(update_packs with)
    whole_s=$(update_packs without)
    update_ratio=$(printf '%.2f' "$(echo "$maps_s / $whole_s" | bc -l)")
  fi
  printf '%-11s %-9s %10s %8s %7.2f %10s %10s %7s\n' "$line" "$client" "$patcher_s" "$curl_s" \
    "$(echo "$patcher_s / $curl_s" | bc -l)" "$maps_s" "$whole_s" "$update_ratio"
  stop_line
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$installation"
