#!/usr/bin/env bash
# Patch day for one player: release 1 installed, release 2 (a share of the files rewritten)
# staged and preloaded, then put live; the update at go-live measured next to the same update's
# checks and swap alone. Then, through the slow-line double, a preload and a concurrent fetch
# that stands for the game.
# Usage: bench/patch_day_bench.sh [total MiB, default 1024] [files, default 2000] [changed files, default 20]
#
# In one run on this machine:
#   1. the preload (--preload-only): bytes received, wall time;
#   2. the update at go-live of the preloaded player (--update-only): its requests (nothing but
#      manifest.rpm and manifest.sig), its "transferred" figure (0) and its wall time;
#   3. the same update's checks and swap alone: the installation as release 1 left it and the
#      staging folder filled by a plain copy of the preloaded files, no preload ever run (the
#      state of an update that downloaded everything and stopped before its swap); the same
#      go-live update then downloads nothing either, and the ratio (2) / (3) is the goal's;
#   4. when the slow-line double is there (tests/doubles/slow_line.py, or SLOW_LINE=<file>):
#      a line of 10 MB/s with 40 ms of round trip; curl alone on a large object; then curl on
#      the same object while a preload of another release runs through the same line.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
root=$(valmorine_root)
cd "$root"
valmorine_install_packages curl bc

total_mib=${1:-1024}
files=${2:-2000}
changed=${3:-20}
build=$root/build/test
work=$root/build/bench-patch-day
builder=$root/build/builder-linux/valmorine-builder
key=tests/keys/test-private.pem
valmorine_build_for_bench

client=$work/client
publication=$work/publication
rm -rf "$work"; mkdir -p "$work"
echo "Making a client of $total_mib MiB in $files files..."
python3 bench/make_client.py "$client" "$total_mib" "$files" --client-exe
release() {
  "$builder" release --client "$client" --publication "$publication" --private-key "$key" --sequence "$1" \
    --release-id "bench-$1" --label "Bench_$1" --min-patcher-version 6 --allow-test-key-for-tests "${@:2}" >/dev/null
}
# Rewrites `count` files spread over the client (each under 2 MiB: whole downloads).
rewrite() {
  python3 - "$client" "$2" "$1" <<'PY'
import os, sys
folder, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
paths = sorted(os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs if f.endswith(".bin"))
step = max(1, len(paths) // count)
for path in paths[seed % step::step][:count]:
    size = os.path.getsize(path)
    with open(path, "wb") as out:
        out.write(os.urandom(size))
PY
}
release 1

tests/doubles/nginx/serve.sh start "$work/nginx" "$publication"
port=$(cat "$work/nginx/port")
url="http://127.0.0.1:$port/"
valmorine_start_wine "$build/wineprefix"
line_pid=
trap '[ -n "$line_pid" ] && kill "$line_pid" 2>/dev/null; tests/doubles/nginx/serve.sh stop "$work/nginx"; valmorine_stop_wine' EXIT

installation=$work/installation
mkdir -p "$installation"
cp "$build/bin/ValmorinePatcher.exe" "$installation/"
printf 'url=%s\ndevelopment=1\n' "$url" > "$installation/valmorine.ini"
patcher() { (cd "$1" && "$build/wine-run" ValmorinePatcher.exe "$2"); }
# Runs a command quietly; prints its wall time in seconds.
timed() {
  local start end
  start=$(date +%s.%N); "$@" >/dev/null 2>&1; end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
echo "Installing release 1..."
patcher "$installation" --update-only >/dev/null && cat "$installation/.valmorine/result.json" && echo
rewrite 2 "$changed"
release 2 --stage
changed_bytes=$(python3 - "$publication" <<'PY'
import sys
def files(name):
    out = {}
    for line in open(f"{sys.argv[1]}/{name}"):
        f = line.rstrip("\n").split("\t")
        if f[0] == "FILE": out[f[1]] = (f[2], f[3])
    return out
a, b = files("manifest.rpm"), files("next.rpm")
print(sum(int(s) for p, (s, d) in b.items() if a.get(p) != (s, d)))
PY
)
echo "Release 2 staged: $changed_bytes bytes changed"

# The installation as release 1 left it, kept aside for (3).
cp -a "$installation" "$work/installation-before"

preload_s=$(timed patcher "$installation" --preload-only)
preload_result=$(cat "$installation/.valmorine/result.json")
stage=$(ls -d "$installation"/.valmorine/stage/*)
cp -a "$stage" "$work/staged-copy"

"$builder" promote --publication "$publication" --public-key-file tests/keys/test-public.hex >/dev/null
mark=$(wc -l < "$work/nginx/access.log")
golive_s=$(timed patcher "$installation" --update-only)
golive_result=$(cat "$installation/.valmorine/result.json")
golive_requests=$(tail -n +"$((mark + 1))" "$work/nginx/access.log" | awk '{print $2}' | tr '\n' ' ')

# (3) The same update from an installation whose staging folder was filled without a preload.
rm -rf "$installation"
cp -a "$work/installation-before" "$installation"
mkdir -p "$installation/.valmorine/stage"
cp -a "$work/staged-copy" "$stage"
alone_s=$(timed patcher "$installation" --update-only)
alone_result=$(cat "$installation/.valmorine/result.json")

echo
echo "client: $total_mib MiB in $files files; release 2 rewrote $changed files ($changed_bytes bytes)"
printf 'preload                        %8.2f s   %s\n' "$preload_s" "$preload_result"
printf 'go-live update, preloaded      %8.2f s   %s\n' "$golive_s" "$golive_result"
echo   "  its requests: $golive_requests"
printf 'go-live update, checks+swap    %8.2f s   %s\n' "$alone_s" "$alone_result"
printf 'ratio preloaded / checks+swap = %.2f (goal: at most 1.2)\n' "$(echo "$golive_s / $alone_s" | bc -l)"

# 4. The line shared with the game.
slow_line=${SLOW_LINE:-$root/tests/doubles/slow_line.py}
if [ ! -f "$slow_line" ]; then
  echo "slow-line double not found ($slow_line): the shared-line measure is skipped"
  exit 0
fi
python3 "$slow_line" --upstream "127.0.0.1:$port" --round-trip-ms 40 --rate 10000000 --port 0 \
  --port-file "$work/line.port" >/dev/null 2>&1 &
line_pid=$!
while [ ! -s "$work/line.port" ]; do sleep 0.1; done
line_url="http://127.0.0.1:$(cat "$work/line.port")/"
# The game's download: the ten largest objects, one after another on one connection.
game_urls=()
for object in $(ls -S "$publication"/objects | head -10); do game_urls+=("${line_url}objects/$object" -o /dev/null); done
game_bytes=$(ls -S -l "$publication"/objects | awk 'NR>1 && NR<=11 {s+=$5} END {print s}')
game_fetch() {
  local start end
  start=$(date +%s.%N); curl -s "${game_urls[@]}"; end=$(date +%s.%N)
  echo "$game_bytes / ($end - $start)" | bc -l
}
alone_rate=$(game_fetch)
rewrite 3 $((files / 10))  # a tenth of the client: the preload lasts long enough to share the line
release 3 --stage
printf 'url=%s\ndevelopment=1\n' "$line_url" > "$installation/valmorine.ini"
patcher "$installation" --preload-only >/dev/null 2>&1 &
preload_pid=$!
sleep 3  # past the preload's measure of the line (2 s): the share is in force
shared_rate=$(game_fetch)
wait "$preload_pid" || true
echo
printf 'slow line 10 MB/s, 40 ms: the game alone %.2f MB/s, beside a preload %.2f MB/s (%.0f %%)\n' \
  "$(echo "$alone_rate / 1000000" | bc -l)" "$(echo "$shared_rate / 1000000" | bc -l)" \
  "$(echo "100 * $shared_rate / $alone_rate" | bc -l)"
echo "preload through the line: $(cat "$installation/.valmorine/result.json")"
